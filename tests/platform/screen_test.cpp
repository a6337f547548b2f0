#include "platform/screen.h"

#include <gtest/gtest.h>

#include "fixture/fixture_server.h"
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/process.h"

#include "platform/x11.h"
#include "fixture/test_window.h"
#include "fixture/x_server.h"

#include <X11/extensions/Xcomposite.h>

namespace veltrane {
namespace {

using testing::TestWindow;

constexpr std::uint32_t kBlue = 0x3366cc;

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = X11Connection::open();
        ASSERT_TRUE(c) << c.error().full();
        conn = std::move(*c);
        auto s = open_x11_screen();
        ASSERT_TRUE(s) << s.error().full();
        screen = std::move(*s);
    }
    X11Connection conn;
    std::unique_ptr<ScreenSource> screen;
};

void expect_colour(const Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
    const std::uint8_t* p = img.pixel(x, y);
    EXPECT_EQ(p[0], (rgb >> 16) & 0xff) << "red at " << x << "," << y;
    EXPECT_EQ(p[1], (rgb >> 8) & 0xff) << "green at " << x << "," << y;
    EXPECT_EQ(p[2], rgb & 0xff) << "blue at " << x << "," << y;
    EXPECT_EQ(p[3], 255) << "alpha at " << x << "," << y;
}

TEST(PixelConversion, SwapsRedAndBlueAndIgnoresPaddingAndAlpha) {
    // Two rows of two pixels with 4 padding bytes at the end of each row.
    const std::uint8_t src[] = {1, 2, 3, 0,  4, 5, 6, 77,  9, 9, 9, 9,
                                10, 20, 30, 40,  0xff, 0, 0x80, 0,  9, 9, 9, 9};
    std::uint8_t dst[16];
    bgrx_to_rgba(src, 12, dst, 2, 2);
    const std::uint8_t want[] = {3, 2, 1, 255, 6, 5, 4, 255, 30, 20, 10, 255, 0x80, 0, 0xff, 255};
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), dst));
}

TEST_F(ScreenTest, MonitorOfXvfbCoversTheScreen) {
    auto mons = screen->monitors();
    ASSERT_TRUE(mons) << mons.error().full();
    ASSERT_EQ(mons->size(), 1u);
    Display* d = conn.display();
    EXPECT_EQ((*mons)[0].bounds, (ScreenRect{0, 0, static_cast<std::uint32_t>(DisplayWidth(d, 0)),
                                             static_cast<std::uint32_t>(DisplayHeight(d, 0))}));
    EXPECT_FALSE((*mons)[0].name.empty());
    EXPECT_EQ(main_monitor(*mons), &(*mons)[0]);
}

TEST(MainMonitor, PrimaryElseFirst) {
    std::vector<Monitor> ms{{"a", {0, 0, 10, 10}, false}, {"b", {10, 0, 10, 10}, true}};
    EXPECT_EQ(main_monitor(ms)->name, "b");
    ms[1].primary = false;
    EXPECT_EQ(main_monitor(ms)->name, "a");
    EXPECT_EQ(main_monitor({}), nullptr);
}

TEST_F(ScreenTest, CaptureShowsWhatTheServerShows) {
    TestWindow w(conn.display(), 100, 120, 200, 150, kBlue, "blue");
    TestWindow red(conn.display(), 250, 200, 60, 40, 0xee2211, "red");
    auto plain = open_x11_screen(false);
    ASSERT_TRUE(plain);
    for (ScreenSource* s : {screen.get(), plain->get()}) {
        auto img = s->capture_area({90, 110, 240, 170});
        ASSERT_TRUE(img) << img.error().full();
        ASSERT_EQ(img->width, 240u);
        ASSERT_EQ(img->height, 170u);
        expect_colour(*img, 10, 10, kBlue);            // the blue window's top-left corner
        expect_colour(*img, 209, 159, kBlue);          // its bottom-right corner
        expect_colour(*img, 160, 90, 0xee2211);        // the red window on top of it
        expect_colour(*img, 219, 129, 0xee2211);
        EXPECT_NE(img->pixel(230, 165)[2], 0xcc);      // outside both windows: the root
    }
    auto a = screen->capture_area({0, 0, 400, 400});
    auto b = (*plain)->capture_area({0, 0, 400, 400});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b) << "shared-memory and plain captures differ";
}

TEST_F(ScreenTest, CaptureIsClippedToTheScreen) {
    Display* d = conn.display();
    const auto sw = static_cast<std::uint32_t>(DisplayWidth(d, 0));
    auto img = screen->capture_area({static_cast<std::int32_t>(sw) - 10, -5, 100, 20});
    ASSERT_TRUE(img) << img.error().full();
    EXPECT_EQ(img->width, 10u);
    EXPECT_EQ(img->height, 15u);
    EXPECT_FALSE(screen->capture_area({-500, -500, 100, 100}));
}

// Every pixel of this pattern tells where it lies: red and green the row, blue the column.
std::uint32_t pattern_at(std::uint32_t x, std::uint32_t y) { return (y & 0xff) << 16 | ((y >> 8) & 0xff) << 8 | (x & 0xff); }

// A window showing the pattern in its own coordinates.
class PatternWindow {
public:
    PatternWindow(Display* d, int x, int y, unsigned w, unsigned h) : dpy_(d) {
        const int scr = DefaultScreen(d);
        auto* data = static_cast<char*>(std::malloc(std::size_t(w) * h * 4));
        XImage* img = XCreateImage(d, DefaultVisual(d, scr), 24, ZPixmap, 0, data, w, h, 32, 0);
        for (unsigned py = 0; py < h; ++py)
            for (unsigned px = 0; px < w; ++px) XPutPixel(img, static_cast<int>(px), static_cast<int>(py), pattern_at(px, py));
        Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), w, h, 24);
        GC gc = XCreateGC(d, pm, 0, nullptr);
        XPutImage(d, pm, gc, img, 0, 0, 0, 0, w, h);
        XFreeGC(d, gc);
        XDestroyImage(img);
        XSetWindowAttributes a{};
        a.background_pixmap = pm;
        win_ = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 24, InputOutput, CopyFromParent, CWBackPixmap, &a);
        XFreePixmap(d, pm);
        XMapRaised(d, win_);
        XSync(d, False);
    }
    ~PatternWindow() {
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
    }
    Window id() const { return win_; }

private:
    Display* dpy_;
    Window win_;
};

// Large captures travel in bands; every row must land where it belongs whatever the offset,
// the height (odd, not a multiple of a band) and the path (shared memory or plain requests).
TEST_F(ScreenTest, LargeCapturesPutEveryRowInPlace) {
    Display* d = conn.display();
    const int sw = DisplayWidth(d, 0), sh = DisplayHeight(d, 0);
    // Partly off the top-left corner, so that window captures start inside the window.
    const int wx = -5, wy = -37;
    PatternWindow pattern(d, wx, wy, static_cast<unsigned>(sw - wx), static_cast<unsigned>(sh - wy));
    auto plain = open_x11_screen(false);
    ASSERT_TRUE(plain);
    struct Case {
        ScreenRect rect;
        ScreenRect want;  // after clipping to the screen
    };
    const auto w = static_cast<std::uint32_t>(sw), h = static_cast<std::uint32_t>(sh);
    const Case cases[] = {
        {{0, 0, w, h}, {0, 0, w, h}},
        {{0, 101, w, 613}, {0, 101, w, 613}},
        {{3, 7, w - 5, 411}, {3, 7, w - 5, 411}},
        {{-20, static_cast<std::int32_t>(h) - 301, w + 40, 500}, {0, static_cast<std::int32_t>(h) - 301, w, 301}},
    };
    auto check = [&](const Image& img, const ScreenRect& want, const char* what) {
        ASSERT_EQ(img.width, want.width) << what;
        ASSERT_EQ(img.height, want.height) << what;
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                std::uint32_t rgb = pattern_at(static_cast<std::uint32_t>(want.x - wx) + x,
                                               static_cast<std::uint32_t>(want.y - wy) + y);
                const std::uint8_t* p = img.pixel(x, y);
                if (p[0] != (rgb >> 16) || p[1] != ((rgb >> 8) & 0xff) || p[2] != (rgb & 0xff) || p[3] != 255)
                    FAIL() << what << ": wrong pixel at " << x << "," << y << " of " << want.x << "," << want.y << " "
                           << want.width << "x" << want.height;
            }
    };
    for (const auto& c : cases)
        for (ScreenSource* s : {screen.get(), plain->get()}) {
            auto img = s->capture_area(c.rect);
            ASSERT_TRUE(img) << img.error().full();
            check(*img, c.want, s == screen.get() ? "shared memory" : "plain");
        }
    for (ScreenSource* s : {screen.get(), plain->get()}) {
        auto img = s->capture_window(pattern.id());
        ASSERT_TRUE(img) << img.error().full();
        check(*img, {0, 0, w, h}, "window");
    }
}

TEST_F(ScreenTest, WindowCaptureGivesTheWindowsOwnPixels) {
    Display* d = conn.display();
    const int sw = DisplayWidth(d, 0);
    TestWindow w(d, sw - 50, 300, 120, 80, kBlue, "half off screen");
    auto img = screen->capture_window(w.id());
    ASSERT_TRUE(img) << img.error().full();
    EXPECT_EQ(img->width, 50u);
    EXPECT_EQ(img->height, 80u);
    expect_colour(*img, 0, 0, kBlue);
    expect_colour(*img, 49, 79, kBlue);

    TestWindow hidden(d, 10, 10, 50, 50, kBlue, "hidden", false);
    EXPECT_FALSE(screen->capture_window(hidden.id()));
    EXPECT_FALSE(screen->capture_window(0x7fffff));
}

// A window that another one covers is captured with its own pixels, with a compositing manager
// and without one; without one the screen looks as before afterwards.
TEST_F(ScreenTest, CoveredWindowGivesItsOwnPixels) {
    Display* d = conn.display();
    const Window root = DefaultRootWindow(d);
    constexpr std::uint32_t kRed = 0xee2211;
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "compositing manager" : "no compositing manager");
        Window owner = None;
        if (manager) {
            // What a compositing manager does: own its selection and keep every window off screen.
            owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), owner, CurrentTime);
            XCompositeRedirectSubwindows(d, root, CompositeRedirectManual);
            XSync(d, False);
        }
        {
            TestWindow back(d, 50, 60, 200, 150, kRed, "back", true, 4);  // its border is not its own pixels
            TestWindow front(d, 120, 100, 200, 150, kBlue, "front");
            auto img = screen->capture_window(back.id());
            ASSERT_TRUE(img) << img.error().full();
            ASSERT_EQ(img->width, 200u);
            ASSERT_EQ(img->height, 150u);
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < img->height; ++y)
                for (std::uint32_t x = 0; x < img->width; ++x) {
                    const std::uint8_t* p = img->pixel(x, y);
                    wrong += p[0] != 0xee || p[1] != 0x22 || p[2] != 0x11;
                }
            EXPECT_EQ(wrong, 0u) << "pixels of the covered window that are not its own";
            expect_colour(*img, 199, 149, kRed);  // under the front window
            if (!manager) {
                auto shown = screen->capture_area({50, 60, 270, 190});
                ASSERT_TRUE(shown) << shown.error().full();
                expect_colour(*shown, 10, 10, kRed);     // the back window alone
                expect_colour(*shown, 150, 100, kBlue);  // the front window stays in front
            }
        }
        if (manager) {
            XCompositeUnredirectSubwindows(d, root, CompositeRedirectManual);
            XDestroyWindow(d, owner);
            XSync(d, False);
        }
    }
}

TEST_F(ScreenTest, WindowListHasNamesClassesPidsFrontFirst) {
    Display* d = conn.display();
    TestWindow back(d, 40, 50, 300, 200, kBlue, "Back window — ünïcode");
    TestWindow front(d, 60, 70, 100, 90, 0x00ff00, "Front window");
    TestWindow hidden(d, 0, 0, 30, 30, 0, "Hidden window", false);
    auto list = screen->windows();
    ASSERT_TRUE(list) << list.error().full();
    auto find = [&](Window id) {
        return std::find_if(list->begin(), list->end(), [&](const WindowInfo& i) { return i.id == id; });
    };
    auto b = find(back.id()), f = find(front.id()), h = find(hidden.id());
    ASSERT_NE(b, list->end());
    ASSERT_NE(f, list->end());
    ASSERT_NE(h, list->end());
    EXPECT_LT(f, b) << "the front window must come first";
    EXPECT_EQ(b->name, "Back window — ünïcode");
    EXPECT_EQ(b->class_name, "VeltraneTest");
    EXPECT_EQ(b->pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(b->bounds, (ScreenRect{40, 50, 300, 200}));
    EXPECT_TRUE(b->viewable);
    EXPECT_FALSE(h->viewable);

    EXPECT_EQ(screen->window(front.id()), *f);
    EXPECT_FALSE(screen->window(0x7fffff));
}

TEST_F(ScreenTest, LegacyLatin1TitleIsReadAsUtf8) {
    Display* d = conn.display();
    TestWindow w(d, 10, 10, 40, 40, kBlue, "");
    XDeleteProperty(d, w.id(), XInternAtom(d, "_NET_WM_NAME", False));
    const unsigned char latin1[] = {'c', 'a', 'f', 0xe9};
    XChangeProperty(d, w.id(), XA_WM_NAME, XA_STRING, 8, PropModeReplace, latin1, 4);
    XDeleteProperty(d, w.id(), XInternAtom(d, "_NET_WM_PID", False));
    XSync(d, False);
    auto info = screen->window(w.id());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "café");
    EXPECT_EQ(info->pid, std::nullopt);
}

TEST_F(ScreenTest, ClientListStackingIsUsedWhenAWindowManagerPublishesIt) {
    Display* d = conn.display();
    TestWindow a(d, 10, 10, 40, 40, kBlue, "a");
    TestWindow b(d, 60, 10, 40, 40, kBlue, "b");
    TestWindow c(d, 110, 10, 40, 40, kBlue, "c");
    // Bottom to top: c, a. b is not a managed client.
    long stack[] = {static_cast<long>(c.id()), static_cast<long>(a.id())};
    Atom prop = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    XChangeProperty(d, DefaultRootWindow(d), prop, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(stack), 2);
    XSync(d, False);
    auto list = screen->windows();
    XDeleteProperty(d, DefaultRootWindow(d), prop);
    XSync(d, False);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, a.id());
    EXPECT_EQ((*list)[1].id, c.id());
}

// A 16-bit (5-6-5) server takes the general conversion path, here over several bands of a full
// screen capture. The test runs itself again under a server of that depth.
TEST(ScreenDepth16, ChannelsAreScaledToEightBits) {
    if (std::getenv("VELTRANE_DEPTH16_CHILD")) {
        auto conn = X11Connection::open();
        ASSERT_TRUE(conn);
        Display* d = conn->display();
        ASSERT_EQ(DefaultDepth(d, 0), 16);
        const std::uint32_t pixel = (31u << 11) | (32u << 5) | 0u;  // red full, green half, no blue
        TestWindow w(d, 10, 10, 20, 1000, pixel, "565");
        for (bool shm : {true, false}) {
            auto s = open_x11_screen(shm);
            ASSERT_TRUE(s);
            auto img = (*s)->capture_area({0, 0, 1024, 1024});
            ASSERT_TRUE(img) << img.error().full();
            expect_colour(*img, 10, 10, 0xff8200);
            expect_colour(*img, 29, 1009, 0xff8200);
        }
        return;
    }
    SpawnOptions o;
    o.env = {"VELTRANE_XVFB_SCREEN=1024x1024x16", "VELTRANE_DEPTH16_CHILD=1"};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto r = run_capture({VELTRANE_SOURCE_DIR "/scripts/with-xvfb", self, "--gtest_filter=ScreenDepth16.*"}, {}, o);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->status, 0) << r->out << r->err;
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// The small screen of the servers these tests stop, kill and start again under the same name
// (plain requests only, no shared memory).
constexpr const char* kSmallScreen = "320x240x24";

// Xlib ends the process when a server goes away while a request waits for its answer; the
// shared connection must instead fail that call with a clear error and connect again later.
TEST(SharedScreen, ServerGoingAwayMidRequestFailsTheCallAndTheNextCallReconnects) {
    using Call = Status (*)(ScreenSource&);
    const std::pair<const char*, Call> calls[] = {
        {"monitors", [](ScreenSource& s) -> Status { auto r = s.monitors(); return r ? Status{} : fail(r.error()); }},
        {"windows", [](ScreenSource& s) -> Status { auto r = s.windows(); return r ? Status{} : fail(r.error()); }},
        {"capture_area",
         [](ScreenSource& s) -> Status { auto r = s.capture_area({0, 0, 320, 240}); return r ? Status{} : fail(r.error()); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        // A display number far above the ones that servers choosing their own take, so that no other
        // test's server takes it while this one is down.
        std::unique_ptr<testing::OwnXServer> server;
        for (int n = 0; n < 50 && (!server || server->display().empty()); ++n)
            server = std::make_unique<testing::OwnXServer>(
                kSmallScreen, ":" + std::to_string(500 + (::getpid() * 7 + n * 13) % 400), false);
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        const std::string name = server->display();
        testing::ScopedEnv display("DISPLAY", name);
        {
            auto shared = lock_shared_x11_screen();
            ASSERT_TRUE(shared) << shared.error().full();
            ASSERT_TRUE(call(**shared)) << "before the server goes away";
        }
        // A stopped server takes the request and never answers; killing it then breaks the
        // connection while the call waits.
        ::kill(server->pid(), SIGSTOP);
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            server->kill();
        });
        {
            auto shared = lock_shared_x11_screen();
            ASSERT_TRUE(shared) << shared.error().full();
            Status st = call(**shared);
            killer.join();
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().full(), "lost the connection to the X server \"" + name + "\"");
        }
        server = std::make_unique<testing::OwnXServer>(kSmallScreen, name, false);
        ASSERT_EQ(server->display(), name) << "Xvfb did not start again on " << name;
        auto shared = lock_shared_x11_screen();
        ASSERT_TRUE(shared) << shared.error().full();
        EXPECT_TRUE(call(**shared)) << "after the server came back";
    }
}

// Every other connection keeps the handler that was in place (a toolkit's, here one that exits
// with 7), so a server that goes away still ends the process as that handler decides.
TEST(SharedScreenDeathTest, OtherConnectionsKeepThePreviousIoErrorHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::OwnXServer server(kSmallScreen, "", false);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    EXPECT_EXIT(
        {
            testing::ScopedEnv display("DISPLAY", server.display());
            XSetIOErrorHandler([](Display*) -> int { std::_Exit(7); });
            auto shared = lock_shared_x11_screen();  // installs the surviving handler
            auto plain = X11Connection::open();
            if (!shared || !plain) std::_Exit(3);
            ::kill(server.pid(), SIGKILL);
            XSync(plain->display(), False);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace veltrane
