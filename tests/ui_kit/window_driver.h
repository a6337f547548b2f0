#pragma once
// Drives one window process end to end under the test's X server: starts it with a UI log,
// waits for what its frames show, clicks labelled items and types with xdotool (XTest), reads
// the screen's pixels and collects the process's standard output.
//
//   auto w = WindowDriver::start({bin("window_runner"), "delay"}, {"HOME=" + home});
//   w->wait_item("seconds", "15");
//   w->click("+");
//   w->key("Return");
//   EXPECT_EQ(w->wait_exit(), 0);
//   EXPECT_EQ(w->output(), "16\n");
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fixture/wait.h"
#include "platform/xlib.h"

namespace veltrane::testing {

namespace fs = std::filesystem;

// One item of a UI log line (ui_kit/ui_log.h), and the frame it belongs to: what every window
// test reads back.
struct UiItem {
    std::string kind, label, text;
    float x = 0, y = 0, w = 0, h = 0;  // window points
    float cx() const { return x + w / 2; }
    float cy() const { return y + h / 2; }
};

struct UiFrame {
    long frame = 0;
    int window_x = 0, window_y = 0, width = 0, height = 0;
    std::vector<UiItem> items;

    // The first item with that label (and kind, when given).
    const UiItem* find(std::string_view label, std::string_view kind = {}) const {
        for (const UiItem& i : items)
            if (i.label == label && (kind.empty() || i.kind == kind)) return &i;
        return nullptr;
    }
    // Every item of that kind.
    std::vector<const UiItem*> all(std::string_view kind) const {
        std::vector<const UiItem*> out;
        for (const UiItem& i : items)
            if (i.kind == kind) out.push_back(&i);
        return out;
    }
};

inline std::optional<UiFrame> parse_ui_line(const std::string& line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    UiFrame f;
    f.frame = j.value("frame", 0L);
    f.window_x = j.value("/window/0"_json_pointer, 0);
    f.window_y = j.value("/window/1"_json_pointer, 0);
    f.width = j.value("/size/0"_json_pointer, 0);
    f.height = j.value("/size/1"_json_pointer, 0);
    for (const auto& it : j.value("items", nlohmann::json::array())) {
        UiItem i;
        i.kind = it.value("kind", "");
        i.label = it.value("label", "");
        i.text = it.value("text", "");
        const auto r = it.value("rect", nlohmann::json::array());
        if (r.size() == 4) i.x = r[0], i.y = r[1], i.w = r[2], i.h = r[3];
        f.items.push_back(std::move(i));
    }
    return f;
}

// Runs a helper program (xdotool and the like) to completion; true when it exited with 0.
inline bool run_tool(const std::vector<std::string>& argv) {
    auto r = run_capture(argv);
    return r && r->status == 0;
}
// Its standard output, or nothing when it cannot run or fails.
inline std::optional<std::string> run_output(const std::vector<std::string>& argv) {
    auto r = run_capture(argv);
    if (!r || r->status != 0) return std::nullopt;
    return r->out;
}

class WindowDriver {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{10000};

    // Starts argv with `env` added and VELTRANE_TEST_UI_LOG pointing into `log_dir` (a
    // temporary folder of the test). Standard output is collected.
    static std::unique_ptr<WindowDriver> start(const std::vector<std::string>& argv, std::vector<std::string> env,
                                               const fs::path& log_dir) {
        auto d = std::unique_ptr<WindowDriver>(new WindowDriver());
        SpawnOptions o;
        o.out = Stdio::Pipe;
        o.err = Stdio::Inherit;
        o.env = std::move(env);
        if (!d->launch(argv, std::move(o), log_dir)) return nullptr;
        return d;
    }

    ~WindowDriver() { stop(); }

    // Ends the process (SIGKILL) when it still runs, and waits for it.
    void stop() {
        if (child_.pid() > 0 && !exit_status_) child_.kill();
        if (child_.pid() > 0 && !exit_status_) exit_status_ = child_.wait_for(std::chrono::milliseconds(5000));
        if (reader_.joinable()) reader_.join();
    }

    // The frames logged so far, oldest first.
    std::vector<UiFrame> frames() const {
        std::vector<UiFrame> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line))
            if (auto f = parse_ui_line(line)) out.push_back(std::move(*f));
        return out;
    }

    // Waits until the last logged frame satisfies `pred`; returns that frame.
    std::optional<UiFrame> wait_frame(const std::function<bool(const UiFrame&)>& pred,
                                      std::chrono::milliseconds timeout = kWait) {
        const auto end = Clock::now() + timeout;
        do {
            auto fs = frames();
            if (!fs.empty() && pred(fs.back())) return fs.back();
            if (child_.try_wait()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < end);
        auto fs = frames();
        if (!fs.empty() && pred(fs.back())) return fs.back();
        return std::nullopt;
    }

    // Waits for an item with that label (showing `text`, when given).
    std::optional<UiItem> wait_item(std::string_view label, std::optional<std::string> text = std::nullopt,
                                    std::chrono::milliseconds timeout = kWait) {
        auto f = wait_frame(
            [&](const UiFrame& f) {
                const UiItem* i = f.find(label);
                return i != nullptr && (!text || i->text == *text);
            },
            timeout);
        if (!f) return std::nullopt;
        return *f->find(label);
    }

    // The screen position of an item's centre in the last frame.
    std::optional<std::pair<int, int>> centre_of(std::string_view label) {
        auto f = wait_frame([&](const UiFrame& f) { return f.find(label) != nullptr; });
        if (!f) return std::nullopt;
        const UiItem* i = f->find(label);
        return std::pair<int, int>{f->window_x + static_cast<int>(i->x + i->w / 2),
                                   f->window_y + static_cast<int>(i->y + i->h / 2)};
    }

    // Moves the pointer onto the item and clicks it (no --sync: it never returns when the pointer
    // is already there; the server takes the move before the click anyway).
    bool click(std::string_view label) {
        auto c = centre_of(label);
        if (!c) return false;
        return run_tool({"xdotool", "mousemove", std::to_string(c->first), std::to_string(c->second),
                         "click", "1"});
    }
    // Pointer and keys through XTest at screen coordinates (rounded to whole pixels).
    void move(float x, float y) {
        (void)run_tool({"xdotool", "mousemove", std::to_string(std::lround(x)), std::to_string(std::lround(y))});
    }
    void click(float x, float y, int button = 1, int repeat = 1) {
        move(x, y);
        (void)run_tool(
            {"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "60", std::to_string(button)});
    }
    // An item of a frame, at its centre on the screen.
    void hover_item(const UiFrame& f, const UiItem& item) { move(f.window_x + item.cx(), f.window_y + item.cy()); }
    void click_item(const UiFrame& f, const UiItem& item) { click(f.window_x + item.cx(), f.window_y + item.cy()); }
    // Turns the wheel where the pointer is: button 4 up, 5 down, 6 and 7 sideways.
    void wheel(int button, int clicks) {
        (void)run_tool({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "20", std::to_string(button)});
    }
    // What the clipboard offers for the target, nothing when it cannot be read.
    static std::optional<std::string> clipboard(const std::string& target = "UTF8_STRING") {
        return run_output({"xclip", "-o", "-selection", "clipboard", "-t", target});
    }

    // A mapped top-level window (or the client inside a window manager's frame) on the screen.
    struct Geometry {
        unsigned long id = 0;
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The geometry of the first mapped window with that title, waiting for it.
    static std::optional<Geometry> wait_window(const std::string& name, std::chrono::milliseconds timeout = kWait);
    // Its geometry now; nothing once it is unmapped or gone.
    static std::optional<Geometry> window_geometry(unsigned long id);
    static std::optional<pid_t> window_pid(unsigned long id) {
        auto out = run_output({"xdotool", "getwindowpid", std::to_string(id)});
        if (!out) return std::nullopt;
        return static_cast<pid_t>(std::stol(*out));
    }

    // Waits until the condition holds, polling; false at the deadline.
    static bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kWait) {
        return testing::wait_until(cond, timeout);
    }

    bool type(const std::string& text) { return run_tool({"xdotool", "type", "--delay", "20", text}); }
    bool key(const std::string& name) { return run_tool({"xdotool", "key", name}); }

    // The exit status once the process has ended (nullopt when it is still running at the deadline).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWait) {
        if (!exit_status_ && child_.pid() > 0) exit_status_ = child_.wait_for(timeout);
        return exit_status_;
    }
    bool running() { return !exit_status_ && !(exit_status_ = child_.try_wait()); }
    // Standard output; complete once the process has ended.
    const std::string& output() {
        if (exit_status_ && reader_.joinable()) reader_.join();
        return output_;
    }
    pid_t pid() const { return child_.pid(); }

protected:
    WindowDriver() = default;
    // Starts argv with VELTRANE_TEST_UI_LOG in `log_dir` added to the options' environment; a
    // piped standard output is collected.
    Status launch(const std::vector<std::string>& argv, SpawnOptions o, const fs::path& log_dir) {
        log_ = log_dir / "ui.log";
        std::error_code ec;
        fs::remove(log_, ec);
        o.env.push_back("VELTRANE_TEST_UI_LOG=" + log_.string());
        const bool piped = o.out == Stdio::Pipe;
        auto child = spawn(argv, o);
        if (!child) return std::unexpected(child.error());
        child_ = std::move(*child);
        if (piped) reader_ = std::thread([fd = child_.stdout_fd(), out = &output_] { *out = read_all_fd(fd); });
        return {};
    }
    const fs::path& log_path() const { return log_; }

private:
    fs::path log_;
    Child child_;
    std::thread reader_;
    std::string output_;
    std::optional<int> exit_status_;
};

namespace window_detail {

// A window's title as the program set it: _NET_WM_NAME (UTF-8), else WM_NAME. Read here rather
// than through xdotool, whose name match goes through the locale's encoding: in the C locale a
// title with a character outside ASCII ("Recent screenshots — Veltrane") never matches.
inline std::optional<std::string> title_of(Display* d, ::Window w) {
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
inline std::vector<unsigned long> windows_titled(const std::string& name) {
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

}  // namespace window_detail

inline std::optional<WindowDriver::Geometry> WindowDriver::window_geometry(unsigned long id) {
    auto out = run_output({"xwininfo", "-id", std::to_string(id)});
    if (!out) return std::nullopt;
    Geometry g;
    g.id = id;
    int found = 0;
    std::istringstream in(*out);
    for (std::string l; std::getline(in, l);) {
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

inline std::optional<WindowDriver::Geometry> WindowDriver::wait_window(const std::string& name,
                                                                       std::chrono::milliseconds timeout) {
    std::optional<Geometry> g;
    eventually(
        [&] {
            for (unsigned long id : window_detail::windows_titled(name)) {
                g = window_geometry(id);
                if (g) return true;
            }
            return false;
        },
        timeout);
    return g;
}

// The colour of one screen pixel as 0xRRGGBB.
inline std::optional<std::uint32_t> screen_pixel(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    std::optional<std::uint32_t> out;
    if (img != nullptr) {
        out = static_cast<std::uint32_t>(XGetPixel(img, 0, 0) & 0xFFFFFF);
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

// Waits until the pixel shows `want` (0xRRGGBB); the last colour seen otherwise.
inline std::uint32_t wait_pixel(int x, int y, std::uint32_t want, std::chrono::milliseconds timeout = WindowDriver::kWait) {
    const auto end = WindowDriver::Clock::now() + timeout;
    std::uint32_t last = 0;
    do {
        if (auto p = screen_pixel(x, y)) {
            last = *p;
            if (last == want) return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (WindowDriver::Clock::now() < end);
    return last;
}

}  // namespace veltrane::testing
