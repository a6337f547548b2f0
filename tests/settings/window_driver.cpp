/*
 * Runs a program in a child process with a controlled environment and operates its window from
 * outside, as a user would. The child logs each frame as a line of JSON; waits and clicks read the
 * newest complete line, and positions found there become screen coordinates for xdotool. Launching
 * comes first, since it sets `pid_` and clears the old log. `pid_` stays positive until the
 * child's exit has been collected, and the window lookups and the destructor rely on that.
 * Separate X connections serve to find, close or kill windows and to hold a competing key grab.
 */
#include "settings/window_driver.h"

#include "platform/x11.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace veltrane::testing {

bool has_text(const UiFrame& frame, std::string_view text) {
    for (const UiItem& i : frame.items)
        if (i.text == text) return true;
    return false;
}

SettingsDriver::SettingsDriver() {
    fs::create_directories(bin());
    // Until a test installs its own body, each of these tools logs its call and then fails.
    for (const char* tool : {"xdg-open", "gsettings", "claude"}) set_tool(tool, "exit 1\n");
    // `claude` runs through a login shell, whose profile would otherwise reset PATH.
    put_file(home() / ".profile", "PATH=" + bin().string() + ":/usr/bin:/bin\n");
    ui_log_ = home() / "ui.jsonl";
}

SettingsDriver::~SettingsDriver() {
    // The guard matters: kill() with -1 would signal every process the user may signal. The wait
    // afterwards keeps a killed child from lingering as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void SettingsDriver::set_tool(const std::string& tool, const std::string& body) {
    const fs::path p = bin() / tool;
    // Logging comes before the body, so a call is recorded even when the body exits with an error.
    put_file(p, "#!/bin/sh\necho \"$*\" >> '" + tool_log(tool).string() + "'\n" + body);
    ::chmod(p.c_str(), 0755);
}

void SettingsDriver::start(const std::string& what) {
    launch(std::string(VELTRANE_BINARY_DIR) + "/bin/settings_runner", what);
}

void SettingsDriver::start_program(const fs::path& program, const std::string& arg) { launch(program, arg); }

void SettingsDriver::start_veltrane(const std::string& flag) {
    launch(std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane", flag);
}

void SettingsDriver::launch(const std::string& runner, const std::string& what) {
    fs::remove(ui_log_);  // frames of an earlier window are not this one's
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // Entries ending in "=" drop one exact name, the others a whole family: VELTRANE_SERVER=x
        // goes, HOMEPAGE=x stays.
        for (const char* drop : {"HOME=", "PATH=", "VELTRANE_", "SHELL=", "XDG_", "TMPDIR="})
            if (kv.rfind(drop, 0) == 0) kv.clear();
        if (!kv.empty()) vars.push_back(kv);
    }
    vars.push_back("HOME=" + home().string());
    vars.push_back("PATH=" + bin().string() + ":/usr/bin:/bin");
    vars.push_back("SHELL=/bin/sh");
    vars.push_back("TMPDIR=" + home().string());
    vars.push_back("VELTRANE_TEST_UI_LOG=" + ui_log_.string());
    // Added after the filter, so a VELTRANE_ variable reaches the child only if the test asked for
    // it.
    for (const auto& e : env) vars.push_back(e);
    pid_ = fork();
    if (pid_ == 0) {
        // These pointers refer to the strings in `vars`, which must not change before the exec.
        // The list has to end in a null pointer.
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string arg = what;
        execle(runner.c_str(), runner.c_str(), arg.c_str(), nullptr, envp.data());
        // Reached only if the exec failed. _exit skips the exit handlers and buffered output
        // copied from the test process; the test then fails below for want of a frame.
        _exit(127);
    }
    ASSERT_TRUE(wait_frame([](const UiFrame& f) { return !f.items.empty(); })) << "the window drew no frame";
}

// Collects the child if it has ended and discards its status, so a later wait_exit() returns
// nullopt.
bool SettingsDriver::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns nullopt when there is no child to wait for or when it outlives the timeout.
std::optional<int> SettingsDriver::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    std::optional<int> status;
    wait_until(
        [&] {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
            // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Once collected, the number may be reused by another process, so it must not be
            // signalled again.
            pid_ = -1;
            return true;
        },
        timeout);
    return status;
}

namespace {

// Closes the connection at the end of the scope; `d` is null if no display could be opened, so
// callers test it first.
struct DisplayHandle {
    Display* d = XOpenDisplay(nullptr);
    ~DisplayHandle() {
        if (d) XCloseDisplay(d);
    }
};

// The top-level windows that carry a _NET_WM_PID, with it.
std::vector<std::pair<Window, pid_t>> windows_with_pid(Display* d) {
    std::vector<std::pair<Window, pid_t>> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // Only direct children of the root window are listed; a failed query gives an empty result.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i)
        if (auto pid = window_pid(d, children[i])) out.emplace_back(children[i], static_cast<pid_t>(*pid));
    if (children) XFree(children);
    return out;
}

// The top-level window whose _NET_WM_PID is `pid`.
Window window_of(Display* d, pid_t pid) {
    for (const auto& [w, p] : windows_with_pid(d))
        if (p == pid) return w;
    return 0;
}

}  // namespace

bool SettingsDriver::has_window() {
    DisplayHandle x;
    return x.d && pid_ > 0 && window_of(x.d, pid_) != 0;
}

// Sends the message a window manager sends for its close button, so the program runs its own
// closing code instead of being killed.
void SettingsDriver::request_close() {
    DisplayHandle x;
    ASSERT_TRUE(x.d);
    const Window w = window_of(x.d, pid_);
    ASSERT_NE(w, 0u) << "no window of process " << pid_;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
    // Format 32 makes the payload be read as the longs in data.l.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.d, w, False, NoEventMask, &e);
    XFlush(x.d);
}

UiFrame SettingsDriver::last_frame() const {
    std::ifstream in(ui_log_);
    std::string line, last;
    // The child may be halfway through writing a line, so one without its closing brace is passed
    // over and the frame before it is used.
    while (std::getline(in, line))
        if (!line.empty() && line.back() == '}') last = line;
    return parse_ui_line(last).value_or(UiFrame{});
}

// Each try looks only at the newest frame, so a state that is drawn and replaced between two tries
// can be missed. The frame returned is the very one that passed the check.
std::optional<UiFrame> SettingsDriver::wait_frame(const std::function<bool(const UiFrame&)>& ok,
                                                std::chrono::milliseconds timeout) const {
    std::optional<UiFrame> got;
    wait_until(
        [&] {
            UiFrame f = last_frame();
            if (!ok(f)) return false;
            got = std::move(f);
            return true;
        },
        timeout);
    return got;
}

void SettingsDriver::wheel(int clicks) {
    const UiFrame f = last_frame();
    run_tool({"xdotool", "mousemove", std::to_string(f.window_x + f.width / 2), std::to_string(f.window_y + 60)});
    // X reports the wheel as buttons, 5 for down and 4 for up, so wheel(-2) turns two notches up.
    for (int i = 0; i < std::abs(clicks); ++i) run_tool({"xdotool", "click", clicks > 0 ? "5" : "4"});
}

void SettingsDriver::click(const std::string& kind, const std::string& label) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto f = wait_frame([&](const UiFrame& fr) { return fr.find(label, kind) != nullptr; });
        ASSERT_TRUE(f) << "no " << kind << " \"" << label << "\" in the UI log";
        // Refers into `f`, which therefore has to stay alive and unchanged for the rest of this
        // attempt.
        const UiItem& it = *f->find(label, kind);
        const float cy = it.y + it.h / 2;
        // An item whose centre is within 40 pixels of the top or bottom edge is scrolled first. In
        // a window 600 high, a centre at 585 is past 560 and scrolls down.
        if (cy < 40) {
            wheel(-2);
        } else if (cy > static_cast<float>(f->height) - 40) {
            wheel(2);
        } else {
            // The layout may still be moving (a card that grows when a worker reports): the item
            // must stay put for a moment before it is clicked.
            auto still = wait_frame([&](const UiFrame& fr) {
                const UiItem* now = fr.find(label, kind);
                return now && now->x == it.x && now->y == it.y;
            }, std::chrono::seconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const UiFrame again = last_frame();
            const UiItem* now = again.find(label, kind);
            // If the item moved or vanished during the pause, start over from a fresh frame rather
            // than click where it used to be.
            if (!still || !now || now->y != it.y || now->x != it.x) continue;
            // Frame positions are relative to the window and xdotool wants screen ones: a window
            // at 100 and an item at 20, 80 wide, give 100 + 20 + 40 = 160.
            run_tool({"xdotool", "mousemove", std::to_string(f->window_x + static_cast<int>(it.x + it.w / 2)),
                         std::to_string(f->window_y + static_cast<int>(cy))});
            run_tool({"xdotool", "click", "1"});
            return;
        }
        const float before = it.y;
        // Waits for the scroll to show up in the log; otherwise the next attempt would judge the
        // old position and scroll again.
        wait_frame([&](const UiFrame& fr) {
            const UiItem* moved = fr.find(label, kind);
            return moved && moved->y != before;
        }, std::chrono::seconds(2));
    }
    FAIL() << kind << " \"" << label << "\" never came into view";
}

void SettingsDriver::key(const std::string& keys) { run_tool({"xdotool", "key", keys}); }

// Takes window coordinates; 0 also stands for a pixel that could not be read.
std::uint32_t SettingsDriver::pixel(int x, int y) const {
    const UiFrame f = last_frame();
    return screen_pixel(f.window_x + x, f.window_y + y).value_or(0);
}

int end_windows_of(const fs::path& program) {
    DisplayHandle x;
    if (!x.d) return 0;
    int ended = 0;
    std::error_code ec;
    // The /proc link holds a resolved path, so the wanted one is resolved too. If that fails it
    // stays empty and matches nothing.
    const fs::path wanted = fs::canonical(program, ec);
    for (const auto& [w, pid] : windows_with_pid(x.d)) {
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe == wanted && ::kill(pid, SIGKILL) == 0) ++ended;
    }
    return ended;
}

// Holds a key combination from a connection of its own, so the program under test finds it taken
// for as long as this object lives.
OtherClientGrab::OtherClientGrab(const std::string& keysym, unsigned modifiers) {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    if (!d) return;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    XGrabKey(d, code, modifiers, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab, so that a program started right after this
    // cannot get the key first.
    XSync(d, False);
}

OtherClientGrab::~OtherClientGrab() {
    // Closing the connection also releases the grab.
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// Mod4 is the modifier that X keyboard layouts customarily give to the Super key.
const unsigned OtherClientGrab::SUPER_SHIFT = Mod4Mask | ShiftMask;

}  // namespace veltrane::testing
