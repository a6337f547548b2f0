// The overlay end to end under an X server of its own: a standby overlay told "capture" through
// its pipe, driven with xdotool, read back with xclip and the screen's pixels.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "e2e_fixture.h"
#include "base/process.h"
#include "capture/history.h"
#include "fixture/fixture_server.h"
#include "fixture/test_window.h"
#include "image/codec.h"
#include "platform/screen.h"
#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

using testing::run;
using testing::TestWindow;
using testing::wait_until;
const std::string& DRIVER = testing::OVERLAY_DRIVER;

class OverlayE2E : public testing::OverlayE2EFixture {
protected:
    // The standby overlay, its input piped, its children logged.
    void start_standby(const std::vector<std::string>& env = {}) {
        SpawnOptions o;
        o.in = Stdio::Pipe;
        o.env = {"HOME=" + home_.path().string(), "VELTRANE_TEST_SPAWN_LOG=" + spawn_log().string(),
                 "OVERLAY_DRIVER_LOG=" + spawn_log().string(), "VELTRANE_CONFIG=", "VELTRANE_THEME=dark"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.unset_env = {"VELTRANE_CONFIG"};
        auto child = spawn({DRIVER, "--standby"}, o);
        ASSERT_TRUE(child) << child.error().full();
        child_ = std::move(*child);
    }

    // "capture", then the dimmed screen.
    void capture() {
        start_standby();
        ASSERT_TRUE(child_.write_stdin("capture\n"));
        ASSERT_TRUE(wait_pixel(5, 5, {140, 140, 140})) << "the dimmed frozen screen never showed";
    }

    std::optional<int> exit_status() { return child_.wait_for(std::chrono::seconds(10)); }

    std::vector<fs::path> history() { return history_png_entries(support() / "history"); }
};

TEST_F(OverlayE2E, DragThenCopyPutsThoseScreenPixelsOnTheClipboard) {
    // A coloured patch inside the area to copy, to check the pixels come from the right place.
    TestWindow patch(d(), {150, 120, 40, 30}, 0x1E88E5, "patch", {.popup = true});
    auto before = screen_->capture_area({100, 100, 300, 200});
    ASSERT_TRUE(before);
    capture();
    // Outside the selection the white screen reads (140, 140, 140) (a large first picture may reach
    // the server in several pieces, so wait for this corner too).
    EXPECT_TRUE(wait_pixel(1000, 700, {140, 140, 140}));
    drag(100, 100, 400, 300);
    ASSERT_TRUE(wait_pixel(250, 250, {255, 255, 255})) << "the selection shows undimmed";
    EXPECT_EQ(pixel(1000, 700), (std::array<std::uint8_t, 3>{140, 140, 140}));
    // Only what changed is drawn again: the hint went with the first selection, nothing of it
    // stays behind.
    EXPECT_TRUE(wait_pixel(960, 40, {140, 140, 140}));
    keys("ctrl+c");
    EXPECT_EQ(exit_status(), 0);
    auto png = clipboard_png();
    ASSERT_TRUE(png);
    auto img = decode_image(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 300u);
    EXPECT_EQ(img->height, 200u);
    EXPECT_TRUE(*img == *before) << "the copy differs from the screen's pixels";
    // The history holds it, and the thumbnail window was started on it.
    auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(read_file_capped(entries[0], 1 << 24).value_or(""), *png);
    EXPECT_NE(read_file_capped(spawn_log(), 1 << 16).value_or("").find("--thumb " + entries[0].string()),
              std::string::npos);
}

TEST_F(OverlayE2E, ClickOnAWindowCopiesThatWindow) {
    TestWindow w(d(), {500, 400, 320, 180}, 0x16A34A, "known size", {.popup = true});
    capture();
    // The window list arrives from its own thread: move over the window until it shows undimmed.
    ASSERT_TRUE(hover_until(640, 480, 520, 420, {0x16, 0xA3, 0x4A}));
    click(640, 480);
    keys("ctrl+c");
    EXPECT_EQ(exit_status(), 0);
    auto img = clipboard_image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 320u);
    EXPECT_EQ(img->height, 180u);
}

// At the desktop's scale 2 the overlay works in points over the picture's every pixel: a drag
// copies the pixels under it, a click copies the window under the pointer.
TEST_F(OverlayE2E, AtScaleTwoADragAndAWindowClickCopyEveryPixel) {
    auto dpi = run_capture({"xrdb", "-merge"}, "Xft.dpi: 192\n");
    ASSERT_TRUE(dpi && dpi->status == 0);
    TestWindow w(d(), {500, 400, 320, 180}, 0x16A34A, "known size", {.popup = true});
    TestWindow patch(d(), {150, 120, 40, 30}, 0x1E88E5, "patch", {.popup = true});
    auto before = screen_->capture_area({100, 100, 300, 200});
    ASSERT_TRUE(before);
    capture();
    drag(100, 100, 400, 300);
    ASSERT_TRUE(wait_pixel(250, 250, {255, 255, 255})) << "the selection shows undimmed";
    keys("ctrl+c");
    EXPECT_EQ(exit_status(), 0);
    auto img = clipboard_image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 300u);
    EXPECT_EQ(img->height, 200u);
    EXPECT_TRUE(*img == *before) << "the copy differs from the screen's pixels";

    capture();
    ASSERT_TRUE(hover_until(640, 480, 520, 420, {0x16, 0xA3, 0x4A})) << "the window under the pointer never showed undimmed";
    click(640, 480);
    keys("ctrl+c");
    EXPECT_EQ(exit_status(), 0);
    // The clipboard held the drag's copy: wait for the window's.
    std::optional<Image> window;
    wait_clipboard("image/png", [&](const std::string& s) {
        auto decoded = decode_image(s);
        if (decoded && decoded->width != 300) window = std::move(*decoded);
        return window.has_value();
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 320u);
    EXPECT_EQ(window->height, 180u);
}

// Another program's open menu (an override-redirect window holding the keyboard, as a panel's
// menu does) when the capture comes: the overlay covers it, also when the menu restacks itself,
// and takes the keyboard once the menu lets it go.
TEST_F(OverlayE2E, TheOverlayCoversAnOpenMenuAndGetsTheKeyboardWhenItIsLetGo) {
    TestWindow menu(d(), {300, 300, 200, 300}, 0xFF0000, "menu", {.popup = true});
    XSync(d(), False);
    Window menu_id = 0;
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &n);
        if (n > 0) menu_id = children[n - 1];  // the newest, on top
        if (children) XFree(children);
    }
    ASSERT_NE(menu_id, 0u);
    ASSERT_EQ(XGrabKeyboard(d(), menu_id, True, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(d(), False);
    const std::array<std::uint8_t, 3> red{255, 0, 0};
    capture();
    EXPECT_TRUE(wait_until([&] { return pixel(400, 450) != red; })) << "the menu shows over the overlay";
    // The menu lets the keyboard go: the overlay takes it (a grab of ours now finds it taken).
    XUngrabKeyboard(d(), CurrentTime);
    XSync(d(), False);
    ASSERT_TRUE(wait_until([&] {
        const int r = XGrabKeyboard(d(), menu_id, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (r == GrabSuccess) XUngrabKeyboard(d(), CurrentTime);
        XSync(d(), False);
        return r == AlreadyGrabbed;
    })) << "the overlay never took the keyboard";
    // The menu raises itself again: the overlay comes back over it.
    XRaiseWindow(d(), menu_id);
    XSync(d(), False);
    EXPECT_TRUE(wait_until([&] { return pixel(400, 450) != red; })) << "the menu stayed over the overlay";
    run({"xdotool", "key", "Escape"});
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(OverlayE2E, EscapeAndTheEndOfInputEndTheOverlay) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Esc" : "end of input");
        capture();
        if (escape) keys("Escape");
        else child_.close_stdin();
        EXPECT_EQ(exit_status(), 0);
        EXPECT_TRUE(wait_pixel(5, 5, {255, 255, 255}));
    }
    // A standby overlay that never captured ends with its input too.
    start_standby();
    child_.close_stdin();
    EXPECT_EQ(exit_status(), 0);
    EXPECT_TRUE(history().empty());
}

TEST_F(OverlayE2E, BackgroundThenCopyGivesThePresetGeometry) {
    capture();
    drag(100, 100, 400, 300);
    ASSERT_TRUE(wait_pixel(250, 250, {255, 255, 255}));
    keys("g");
    keys("ctrl+c");
    EXPECT_EQ(exit_status(), 0);
    auto img = clipboard_image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 364u);
    EXPECT_EQ(img->height, 264u);
    // The gradient's first colour at the top-left corner.
    EXPECT_NEAR(img->rgba[0], 0xFF, 3);
    EXPECT_NEAR(img->rgba[1], 0x7A, 3);
    EXPECT_NEAR(img->rgba[2], 0x7A, 3);
}

TEST_F(OverlayE2E, ColourPickerCopiesTheColourInEitherForm) {
    TestWindow patch(d(), {600, 500, 60, 60}, 0x1E88E5, "patch", {.popup = true});
    // Green under the picker bar: a press on the bar must not pick it.
    TestWindow under_bar(d(), {600, 10, 720, 70}, 0x16A34A, "under the bar", {.popup = true});
    capture();
    keys("i");
    // In picker mode a ring in the colour under the pointer follows it: once it shows that
    // colour the overlay has the pointer there, and a click picks it.
    auto pick_at = [&](int x, int y, std::array<std::uint8_t, 3> under) {
        int step = 0;
        EXPECT_TRUE(wait_until([&] {
            run({"xdotool", "mousemove", std::to_string(x + (++step % 2)), std::to_string(y)});
            return pixel(x + (step % 2) + 11, y) == under;
        })) << "no ring at " << x << "," << y;
        run({"xdotool", "click", "1"});
    };
    pick_at(630, 530, {0x1E, 0x88, 0xE5});
    auto hex = wait_clipboard("UTF8_STRING", [](const std::string& s) { return s == "#1E88E5"; });
    EXPECT_EQ(hex, "#1E88E5");
    // A press on the bar's status text, over the green, picks nothing.
    ASSERT_TRUE(wait_pixel(800, 28, {0x16, 0x16, 0x19})) << "no picker bar";
    click(800, 42);
    keys("Tab");
    pick_at(100, 300, {255, 255, 255});
    EXPECT_EQ(wait_clipboard("UTF8_STRING", [](const std::string& s) { return s.starts_with("rgb("); }),
              "rgb(255, 255, 255)");
    pick_at(640, 540, {0x1E, 0x88, 0xE5});
    EXPECT_EQ(wait_clipboard("UTF8_STRING", [](const std::string& s) { return s == "rgb(30, 136, 229)"; }),
              "rgb(30, 136, 229)");
    // The file keeps "#RRGGBB" lines, most recent first, each colour once.
    EXPECT_EQ(read_file_capped(support() / "colours.txt", 1024).value_or(""), "#1E88E5\n#FFFFFF");
    // Esc leaves the picker, a second Esc closes the overlay.
    keys("Escape");
    keys("Escape");
    EXPECT_EQ(exit_status(), 0);
}

// The first frame is put on the window from the grab, GL drawing only the hint: every pixel of it
// must be the one GL draws when it draws the whole frame, at one and at two pixels a point. A
// picture holding every value of every channel fills the screen; each way draws its first frame
// and then nothing more.
TEST_F(OverlayE2E, FirstFramePutFromTheGrabIsTheFrameGlDraws) {
    const int w = DisplayWidth(d(), conn_.screen()), h = DisplayHeight(d(), conn_.screen());
    Pixmap pm = XCreatePixmap(d(), conn_.root(), w, h, DefaultDepth(d(), conn_.screen()));
    XImage* img = XCreateImage(d(), DefaultVisual(d(), conn_.screen()), DefaultDepth(d(), conn_.screen()), ZPixmap,
                               0, nullptr, w, h, 32, 0);
    ASSERT_TRUE(img);
    img->data = static_cast<char*>(std::malloc(std::size_t(img->bytes_per_line) * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            XPutPixel(img, x, y, (unsigned long)((x & 255) << 16 | (y & 255) << 8 | ((x * 7 + y * 3) & 255)));
    GC gc = XCreateGC(d(), pm, 0, nullptr);
    XPutImage(d(), pm, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(d(), gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(d(), conn_.root(), pm);
    XClearWindow(d(), conn_.root());
    XFreePixmap(d(), pm);
    XSync(d(), False);
    auto pattern = screen_->capture_area({0, 0, w, h});
    ASSERT_TRUE(pattern);

    int runs = 0;
    auto first_frame = [&](const char* way) -> std::optional<Image> {
        const fs::path ui_log = home_.path() / ("ui-" + std::to_string(++runs) + ".log");
        start_standby({std::string("VELTRANE_TEST_FIRST_FRAME=") + way, "VELTRANE_TEST_UI_LOG=" + ui_log.string()});
        // Asked once the standby window waits hidden at the display's size.
        EXPECT_TRUE(wait_until([&] {
            Window root_ret = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d(), conn_.root(), &root_ret, &parent, &kids, &n)) return false;
            bool presized = false;
            for (unsigned i = 0; i < n && !presized; ++i) {
                XClassHint hint{};
                if (!XGetClassHint(d(), kids[i], &hint)) continue;
                const bool ours = hint.res_name && std::string(hint.res_name) == "veltrane";
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                XWindowAttributes a{};
                presized = ours && XGetWindowAttributes(d(), kids[i], &a) && a.width == w && a.height == h;
            }
            if (kids) XFree(kids);
            return presized;
        })) << way << ": the standby window never took the display's size";
        EXPECT_TRUE(child_.write_stdin("capture\n"));
        // The frame that drew the hint has been presented once the log holds it (the log's round
        // trip to the server comes after the present).
        const bool drawn = wait_until([&] {
            return read_file_capped(ui_log, 1 << 20).value_or("").find("hint_pill") != std::string::npos;
        });
        EXPECT_TRUE(drawn) << way << ": no first frame";
        auto shot = screen_->capture_area({0, 0, w, h});
        child_.close_stdin();
        EXPECT_EQ(exit_status(), 0);
        if (!drawn || !shot) return std::nullopt;
        return std::move(*shot);
    };
    for (const char* dpi : {"96", "192", "120"}) {
    SCOPED_TRACE(std::string("Xft.dpi ") + dpi);
    auto set = run_capture({"xrdb", "-merge"}, std::string("Xft.dpi: ") + dpi + "\n");
    ASSERT_TRUE(set && set->status == 0);
    auto gl = first_frame("gl");
    ASSERT_TRUE(gl);
    auto quick = first_frame("quick");
    ASSERT_TRUE(quick);
    ASSERT_EQ(gl->width, quick->width);
    ASSERT_EQ(gl->height, quick->height);
    // Read once drawn: the centre is dimmed.
    ASSERT_NE(std::memcmp(gl->pixel(w / 2, h / 2), pattern->pixel(w / 2, h / 2), 3), 0);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t *a = gl->pixel(x, y), *b = quick->pixel(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            if (++wrong <= 5) {
                const std::uint8_t* o = pattern->pixel(x, y);
                ADD_FAILURE() << "at " << x << "," << y << " (under it " << int(o[0]) << "," << int(o[1]) << ","
                              << int(o[2]) << "): GL draws " << int(a[0]) << "," << int(a[1]) << "," << int(a[2])
                              << ", the first frame shows " << int(b[0]) << "," << int(b[1]) << "," << int(b[2]);
            }
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
    }
}

}  // namespace
}  // namespace veltrane
