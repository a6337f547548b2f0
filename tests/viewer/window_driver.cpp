#include "viewer/window_driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "image/codec.h"
// Xlib last: its macros would clash with the fixture server's names.
#include "platform/xlib.h"

namespace veltrane::testing {

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

std::string program() { return (fs::path(VELTRANE_BINARY_DIR) / "bin" / "veltrane").string(); }

// A window's title as the program set it: _NET_WM_NAME (UTF-8), else WM_NAME. Read here rather
// than through xdotool, whose name match goes through the locale's encoding: in the C locale a
// title with a character outside ASCII ("Recent screenshots — Veltrane") never matches.
std::optional<std::string> title_of(Display* d, ::Window w) {
    auto read = [&](Atom property) -> std::optional<std::string> {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
                Success ||
            data == nullptr)
            return std::nullopt;
        std::optional<std::string> out;
        if (format == 8) out = std::string(reinterpret_cast<const char*>(data), n);
        XFree(data);
        return out;
    };
    if (auto t = read(XInternAtom(d, "_NET_WM_NAME", False))) return t;
    return read(XA_WM_NAME);
}

// The viewable windows titled `name`, the children of window manager frames included.
std::vector<unsigned long> windows_titled(const std::string& name) {
    std::vector<unsigned long> out;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return out;
    std::vector<::Window> pending{DefaultRootWindow(d)};
    for (int depth = 0; depth < 3 && !pending.empty(); ++depth) {
        std::vector<::Window> next;
        for (::Window parent : pending) {
            ::Window root = 0, up = 0, *kids = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, parent, &root, &up, &kids, &count)) continue;
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
                if (title_of(d, kids[i]) == name) out.push_back(kids[i]);
                next.push_back(kids[i]);
            }
            if (kids != nullptr) XFree(kids);
        }
        pending = std::move(next);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace

std::optional<std::string> run_out(const std::vector<std::string>& argv) {
    auto r = run_capture(argv);
    if (!r || r->status != 0) return std::nullopt;
    return r->out;
}

ViewerDriver::ViewerDriver() {
    home_ = dir_.path() / "home";
    history_ = home_ / "Library" / "Application Support" / "Veltrane" / "history";
    ui_log_ = dir_.path() / "ui.log";
    spawn_log_ = dir_.path() / "spawn.log";
    open_log_ = dir_.path() / "open.log";
    stubs_ = dir_.path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(stubs_);
    // A stand-in opener that only notes what it was asked to open.
    const fs::path opener = stubs_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << open_log_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
}

ViewerDriver::~ViewerDriver() {
    if (::testing::Test::HasFailure()) {
        const auto lines = lines_of(read_file(ui_log_));
        for (std::size_t i = lines.size() > 2 ? lines.size() - 2 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "ui log: %s\n", lines[i].c_str());
    }
    if (child_ && !child_->try_wait()) {
        child_->kill();
        child_->wait();
    }
}

fs::path ViewerDriver::add_entry(const std::string& name, std::uint32_t w, std::uint32_t h,
                                 std::chrono::system_clock::time_point mtime, std::optional<std::string> link,
                                 std::optional<std::string> expires) {
    fs::create_directories(history_);
    Image img(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = 40;
        img.rgba[i + 1] = 120;
        img.rgba[i + 2] = 220;
        img.rgba[i + 3] = 255;
    }
    const fs::path png = history_ / (name + ".png");
    EXPECT_TRUE(write_png_file(img, png));
    fs::last_write_time(png, fs::file_time_type::clock::from_sys(
                                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime)));
    if (link) std::ofstream(history_ / (name + ".url"), std::ios::binary) << *link;
    if (expires) std::ofstream(history_ / (name + ".expires"), std::ios::binary) << *expires;
    return png;
}

void ViewerDriver::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.env = {"HOME=" + home_.string(),
             "VELTRANE_TEST_UI_LOG=" + ui_log_.string(),
             "VELTRANE_TEST_SPAWN_LOG=" + spawn_log_.string(),
             "VELTRANE_THEME=light",
             "PATH=" + stubs_.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    o.unset_env = {"VELTRANE_SERVER", "VELTRANE_CONFIG"};
    auto c = spawn(argv, o);
    ASSERT_TRUE(c) << c.error().full();
    child_ = std::move(*c);
}

std::optional<int> ViewerDriver::wait_exit(std::chrono::milliseconds timeout) {
    if (!child_) return std::nullopt;
    return child_->wait_for(timeout);
}

std::vector<UiFrame> ViewerDriver::frames() const {
    std::vector<UiFrame> out;
    for (const auto& line : lines_of(read_file(ui_log_))) {
        if (auto f = parse_ui_line(line)) out.push_back(std::move(*f));
    }
    return out;
}

UiFrame ViewerDriver::wait_frame(const std::function<bool(const UiFrame&)>& pred, std::chrono::milliseconds timeout) {
    UiFrame found;
    bool ok = eventually(
        [&] {
            const auto all = frames();
            for (auto it = all.rbegin(); it != all.rend(); ++it) {
                if (pred(*it)) {
                    found = *it;
                    return true;
                }
            }
            return false;
        },
        timeout);
    EXPECT_TRUE(ok) << "no such frame in the UI log";
    return found;
}

UiFrame ViewerDriver::wait_item(std::string_view kind, std::string_view label, std::chrono::milliseconds timeout) {
    const std::string k(kind), l(label);
    return wait_frame([&](const UiFrame& f) { return f.find(l, k) != nullptr; }, timeout);
}

void ViewerDriver::move(float x, float y) {
    (void)run_out({"xdotool", "mousemove", fmt::format("{}", std::lround(x)), fmt::format("{}", std::lround(y))});
}

void ViewerDriver::click(float x, float y, int button, int repeat) {
    move(x, y);
    (void)run_out({"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "60", std::to_string(button)});
}

void ViewerDriver::hover_item(const UiFrame& f, const UiItem& item) {
    move(f.window_x + item.cx(), f.window_y + item.cy());
}

void ViewerDriver::click_item(const UiFrame& f, const UiItem& item) {
    click(f.window_x + item.cx(), f.window_y + item.cy());
}

void ViewerDriver::key(const std::string& keys) { (void)run_out({"xdotool", "key", keys}); }

void ViewerDriver::wheel(int button, int clicks) {
    (void)run_out({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "20", std::to_string(button)});
}

std::optional<std::string> ViewerDriver::clipboard(const std::string& target) {
    return run_out({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

std::vector<std::string> ViewerDriver::spawned() const { return lines_of(read_file(spawn_log_)); }
std::vector<std::string> ViewerDriver::opened() const { return lines_of(read_file(open_log_)); }

std::optional<ViewerDriver::Geometry> ViewerDriver::window_geometry(unsigned long id) {
    auto out = run_out({"xwininfo", "-id", std::to_string(id)});
    if (!out) return std::nullopt;
    Geometry g;
    g.id = id;
    int found = 0;
    for (const auto& l : lines_of(*out)) {
        auto value = [&](std::string_view key, int& v) {
            const auto at = l.find(key);
            if (at == std::string::npos) return;
            v = std::stoi(l.substr(at + key.size()));
            ++found;
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.w);
        value("Height:", g.h);
        if (l.find("Map State: IsUnMapped") != std::string::npos) return std::nullopt;
    }
    if (found < 4) return std::nullopt;
    return g;
}

std::optional<ViewerDriver::Geometry> ViewerDriver::wait_window(const std::string& name,
                                                                std::chrono::milliseconds timeout) {
    std::optional<Geometry> g;
    eventually(
        [&] {
            for (unsigned long id : windows_titled(name)) {
                g = window_geometry(id);
                if (g) return true;
            }
            return false;
        },
        timeout);
    return g;
}

std::optional<pid_t> ViewerDriver::window_pid(unsigned long id) {
    auto out = run_out({"xdotool", "getwindowpid", std::to_string(id)});
    if (!out) return std::nullopt;
    return static_cast<pid_t>(std::stol(*out));
}

bool ViewerDriver::eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace veltrane::testing
