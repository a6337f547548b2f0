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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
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

class WindowDriver {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{10000};

    // Starts argv with `env` added and VELTRANE_TEST_UI_LOG pointing into `log_dir` (a
    // temporary folder of the test). Standard output is collected.
    static std::unique_ptr<WindowDriver> start(const std::vector<std::string>& argv, std::vector<std::string> env,
                                               const fs::path& log_dir) {
        auto d = std::unique_ptr<WindowDriver>(new WindowDriver());
        d->log_ = log_dir / "ui.log";
        std::error_code ec;
        fs::remove(d->log_, ec);
        env.push_back("VELTRANE_TEST_UI_LOG=" + d->log_.string());
        SpawnOptions o;
        o.out = Stdio::Pipe;
        o.err = Stdio::Inherit;
        o.env = std::move(env);
        auto child = spawn(argv, o);
        if (!child) return nullptr;
        d->child_ = std::move(*child);
        d->reader_ = std::thread([fd = d->child_.stdout_fd(), out = &d->output_] { *out = read_all_fd(fd); });
        return d;
    }

    ~WindowDriver() {
        if (!exit_status_) child_.kill();
        if (!exit_status_) (void)child_.wait_for(std::chrono::milliseconds(5000));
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
    bool type(const std::string& text) { return run_tool({"xdotool", "type", "--delay", "20", text}); }
    bool key(const std::string& name) { return run_tool({"xdotool", "key", name}); }

    // The exit status once the process has ended (nullopt when it is still running at the deadline).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWait) {
        if (!exit_status_) exit_status_ = child_.wait_for(timeout);
        return exit_status_;
    }
    bool running() { return !exit_status_ && !(exit_status_ = child_.try_wait()); }
    // Standard output; complete once the process has ended.
    const std::string& output() {
        if (exit_status_ && reader_.joinable()) reader_.join();
        return output_;
    }
    pid_t pid() const { return child_.pid(); }

private:
    WindowDriver() = default;
    fs::path log_;
    Child child_;
    std::thread reader_;
    std::string output_;
    std::optional<int> exit_status_;
};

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
