#pragma once
// What the overlay's end-to-end tests share: waiting with a deadline, running the X tools, and a
// fixture with a white screen of its own, a temporary HOME and the driven overlay process.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "fixture/fixture_server.h"
#include "fixture/wait.h"
#include "image/codec.h"
#include "platform/screen.h"
#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane::testing {

inline const std::string OVERLAY_DRIVER = std::string(VELTRANE_BINARY_DIR) + "/bin/overlay_driver";

// A fatal assertion returns from this function only: the test is marked failed, but the caller
// goes on unless it checks HasFatalFailure.
inline void run(const std::vector<std::string>& argv) {
    auto r = run_capture(argv);
    ASSERT_TRUE(r) << argv[0];
    ASSERT_EQ(r->status, 0) << argv[0] << ": " << r->err;
}

class OverlayE2EFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = X11Connection::open();
        ASSERT_TRUE(c);
        conn_ = std::move(*c);
        // A white screen.
        XSetWindowBackground(d(), conn_.root(), WhitePixel(d(), conn_.screen()));
        XClearWindow(d(), conn_.root());
        XSync(d(), False);
        auto s = open_x11_screen(false);
        ASSERT_TRUE(s);
        screen_ = std::move(*s);
    }

    Display* d() const { return conn_.display(); }
    std::filesystem::path support() const { return home_.path() / "Library/Application Support/Veltrane"; }
    std::filesystem::path spawn_log() const { return home_.path() / "spawned.txt"; }

    void drag(int x0, int y0, int x1, int y1) {
        // The stop halfway gives motion while the button is down: (200, 200) to (400, 350) passes
        // through (300, 275).
        run({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
             std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "mousemove", std::to_string(x1),
             std::to_string(y1), "mouseup", "1"});
    }
    void click(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    void keys(const std::string& k) { run({"xdotool", "key", k}); }

    // The screen's pixel there (black when it cannot be read), and waiting for it to be `want`.
    std::array<std::uint8_t, 3> pixel(int x, int y) {
        auto img = screen_->capture_area(ScreenRect{x, y, 1, 1});
        if (!img) return {0, 0, 0};
        return {img->rgba[0], img->rgba[1], img->rgba[2]};
    }
    bool wait_pixel(int x, int y, std::array<std::uint8_t, 3> want,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return wait_until([&] { return pixel(x, y) == want; }, limit);
    }
    // Moves the pointer to (x, y), a pixel back and forth, until the screen's pixel at (px, py) is
    // `want`: the overlay's window list arrives from its own thread, after the first frame.
    bool hover_until(int x, int y, int px, int py, std::array<std::uint8_t, 3> want) {
        int step = 0;
        return wait_until([&] {
            run({"xdotool", "mousemove", std::to_string(x + (++step % 2)), std::to_string(y)});
            return pixel(px, py) == want;
        });
    }

    std::optional<std::string> clipboard(const char* type) {
        auto r = run_capture({"xclip", "-selection", "clipboard", "-t", type, "-o"});
        // A failed xclip counts as nothing there yet, so wait_clipboard can simply ask again.
        if (!r || r->status != 0) return std::nullopt;
        return r->out;
    }
    // The clipboard's content of that type once `ok` accepts it (nothing when it never does).
    std::optional<std::string> wait_clipboard(const char* type, const std::function<bool(const std::string&)>& ok) {
        std::optional<std::string> got;
        wait_until([&] {
            got = clipboard(type);
            return got && ok(*got);
        });
        return got;
    }
    // The PNG the overlay left on the clipboard, as bytes and decoded.
    std::optional<std::string> clipboard_png() {
        // A PNG signature alone is 8 bytes, so only longer content counts.
        return wait_clipboard("image/png", [](const std::string& s) { return s.size() > 8; });
    }
    std::optional<Image> clipboard_image() {
        auto png = clipboard_png();
        if (!png) return std::nullopt;
        auto img = decode_image(*png);
        if (!img) return std::nullopt;
        return std::move(*img);
    }

    TempDir home_;
    X11Connection conn_;
    std::unique_ptr<ScreenSource> screen_;
    Child child_;
};

}  // namespace veltrane::testing
