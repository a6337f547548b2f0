/*
 * Starts a tray host and the tray as child processes and drives them from outside. Input goes in
 * as xdotool mouse and key events; results come back through files in a temporary directory, which
 * the helpers poll: a JSON state file, a log of started children with their pids, and the shortcut
 * status file. The host should be in place before start(), which by default waits for an icon that
 * needs a host to embed in. An ASSERT in a helper ends that helper alone, so its caller carries
 * on.
 */
#include "tray/tray_e2e.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "config/config_toml.h"
// Xlib last: its macros clash with names above.
#include "platform/xlib.h"

namespace veltrane::testing {

namespace {

void write_script(const fs::path& p, const std::string& body) {
    // The stream is a temporary, so the file is written and closed before its mode changes;
    // owner_all adds the execute bit a PATH lookup needs.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

}  // namespace

// A missing file reads as empty text, so a polling caller simply sees "not there yet".
std::string read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    (void)run_capture(args);
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The process name sits in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it: in "12 (a) b) Z 1" the state letter is two characters after it. Z, a
    // zombie, counts as not alive though its entry still exists.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TrayProcess::TrayProcess() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(home());
    write_script(dir_.path() / "bin" / "xdg-open", "printf '%s\\n' \"$*\" >> '" + opened_file().string() + "'\n");
    write_script(dir_.path() / "bin" / "gsettings", "exit 0\n");
}

TrayProcess::~TrayProcess() {
    // Only what this test started: the tray, its host, and the stand-in windows it opened.
    if (tray_ && !status_) kill_tray();
    (void)wait_exit(5s);
    for (pid_t p : pids_of("--settings")) ::kill(p, SIGKILL);
    for (pid_t p : pids_of("--standby")) ::kill(p, SIGKILL);
    if (host_) {
        host_->kill();
        host_->wait();
    }
}

void TrayProcess::write_config(const std::string& capture, const std::string& alternate, bool onboarded,
                               const std::string& token) {
    Config c;
    c.hotkeys = {capture, alternate};
    c.onboarded = onboarded;
    c.account.token = token;
    fs::create_directories(support());
    // Through a new file and a rename, as the settings window saves.
    const fs::path temp = support() / "config.toml.tmp";
    // The temporary stream closes the file at the end of this statement, so the rename moves a
    // complete file and a tray polling its settings meets either the old or the new text.
    std::ofstream(temp) << format_config(c);
    fs::rename(temp, config());
}

void TrayProcess::start_host() {
    SpawnOptions o;
    o.out = o.err = Stdio::Null;
    auto host = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "200",
                       "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
                      o);
    ASSERT_TRUE(host) << host.error().full();
    host_ = std::move(*host);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Atom sel = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    // The selection's owner is the tray host of screen 0; a started process alone does not mean
    // that it can take icons yet.
    ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(dpy, sel) != None; })) << "trayer took no tray";
    XCloseDisplay(dpy);
}

void TrayProcess::start(const std::string& exe, std::vector<std::string> env, bool wait_embedded) {
    const std::string program = exe.empty() ? std::string(VELTRANE_BINARY_DIR) + "/bin/tray_harness" : exe;
    SpawnOptions o;
    o.in = Stdio::Null;
    o.out = Stdio::Null;
    o.err = Stdio::Inherit;
    const char* path = std::getenv("PATH");
    o.env = {"HOME=" + home().string(),
             "NO_AT_BRIDGE=1",
             "GSETTINGS_BACKEND=memory",
             // A GTK or GLib critical warning is a fault of ours: it ends the tray.
             "G_DEBUG=fatal-criticals",
             "VELTRANE_TEST_TRAY_STATE=" + state_file().string(),
             "TRAY_HARNESS_LOG=" + (dir_.path() / "log.txt").string(),
             "TRAY_HARNESS_RELEASE=" + release_file().string(),
             "VELTRANE_UPDATE_URL=http://127.0.0.1:9/update.json",
             "VELTRANE_SERVER=http://127.0.0.1:9",
             "PATH=" + (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    // The caller's entries replace the defaults of the same name.
    for (auto& e : env) {
        // The "=" is kept in the name, so an entry for PATH removes "PATH=..." but not
        // "PATHX=...". Entries need the form NAME=value.
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(o.env, [&](const std::string& d) { return d.starts_with(name); });
        o.env.push_back(e);
    }
    o.unset_env = {"VELTRANE_CONFIG"};
    // Its standard error is kept (and still shown) through tee.
    o.env.push_back("TRAY_STDERR=" + stderr_file().string());
    // exec replaces bash with dbus-run-session, so tray_ and its exit status belong to that, while
    // tray_pid() is the pid given in the state file.
    auto tray = spawn({"bash", "-c", "exec \"$@\" 2> >(tee -a \"$TRAY_STDERR\" >&2)", "bash", "dbus-run-session", "--", program},
                      o);
    ASSERT_TRUE(tray) << tray.error().full();
    tray_ = std::move(*tray);
    if (!wait_embedded) return;
    ASSERT_TRUE(wait_state([](const nlohmann::json& s) { return s.value("embedded", false); }))
        << "the icon never embedded: " << read_text_file(state_file());
}

bool TrayProcess::wait_until_status(const std::string& text, std::chrono::milliseconds t) {
    return wait_until([&] { return read_text_file(support() / "hotkeys-status.txt") == text; }, t);
}

nlohmann::json TrayProcess::state() const {
    // Parsing without exceptions turns a missing or half-written file into an empty object, so
    // value() gives its default and pollers try again.
    auto j = nlohmann::json::parse(read_text_file(state_file()), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

bool TrayProcess::wait_state(const std::function<bool(const nlohmann::json&)>& ready, std::chrono::milliseconds t) {
    return wait_until([&] { return ready(state()); }, t);
}

std::vector<std::string> TrayProcess::log() const {
    std::istringstream in(read_text_file(dir_.path() / "log.txt"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::size_t TrayProcess::count(const std::string& word) const { return pids_of(word).size(); }

bool TrayProcess::wait_count(const std::string& word, std::size_t n, std::chrono::milliseconds t) {
    return wait_until([&] { return count(word) >= n; }, t);
}

std::vector<pid_t> TrayProcess::pids_of(const std::string& word) const {
    std::vector<pid_t> out;
    for (const auto& l : log()) {
        const auto sp = l.rfind(' ');
        if (sp != std::string::npos && l.substr(0, sp) == word) out.push_back(std::stoi(l.substr(sp + 1)));
    }
    return out;
}

pid_t TrayProcess::tray_pid() const { return state().value("pid", 0); }

std::pair<int, int> TrayProcess::icon_centre() const {
    const auto icon = state().at("icon");
    return {icon[0].get<int>() + icon[2].get<int>() / 2, icon[1].get<int>() + icon[3].get<int>() / 2};
}

void TrayProcess::click_icon(int button) {
    const auto [x, y] = icon_centre();
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void TrayProcess::choose(const std::vector<std::string>& path) {
    // Read before the click, so the wait is for a new popup and not an earlier one.
    const int before = state().value("popups", 0);
    click_icon(3);
    ASSERT_TRUE(wait_state([&](const nlohmann::json& s) { return s.value("popups", 0) > before; }));
    // The position of an entry among the items the keyboard stops at (separators are skipped).
    auto index_in = [](const nlohmann::json& list, const std::string& text) {
        int i = 0;
        for (const auto& e : list) {
            if (e.contains("separator")) continue;
            if (e.value("text", "") == text) return i;
            ++i;
        }
        return -1;
    };
    const auto menu = state().at("menu");
    const int top = index_in(menu, path.at(0));
    ASSERT_GE(top, 0) << path[0];
    std::vector<std::string> keys = {"key", "--delay", "30"};
    // One Down selects the first item, while Right enters a submenu with its first item already
    // selected, hence <= here and < below. In a signed-out menu, "Take screenshot in…" then "In 10
    // seconds" gives Down twice, Right, Down twice, Return.
    for (int i = 0; i <= top; ++i) keys.push_back("Down");
    if (path.size() > 1) {
        nlohmann::json sub;
        for (const auto& e : menu)
            if (e.value("text", "") == path[0]) sub = e.at("submenu");
        const int at = index_in(sub, path[1]);
        ASSERT_GE(at, 0) << path[1];
        keys.push_back("Right");
        for (int i = 0; i < at; ++i) keys.push_back("Down");
    }
    keys.push_back("Return");
    xdotool(keys);
}

std::optional<int> TrayProcess::wait_exit(std::chrono::milliseconds t) {
    // A child's exit status can be collected once, so it is kept for later calls and for the
    // destructor.
    if (status_) return status_;
    if (!tray_) return std::nullopt;
    status_ = tray_->wait_for(t);
    return status_;
}

void TrayProcess::kill_tray(int sig) {
    // A signal to pid 0 would reach the test's own process group, hence the check for a state
    // without a pid.
    if (const pid_t p = tray_pid(); p > 0) ::kill(p, sig);
}

}  // namespace veltrane::testing
