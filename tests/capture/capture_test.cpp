/*
 * Checks which monitor is captured and which windows are offered for picking, without a real
 * display. Each test fills a FakeScreen with monitors, windows or errors and passes it to the
 * capture functions, which ask it for everything. The fake records the requested areas and returns
 * images of the matching size, so the tests can compare both the request and the result.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include "capture/fake_screen.h"

namespace veltrane {
namespace {

using testing::FakeScreen;

// With no primary monitor the first in the list is taken, even at a negative origin; marking the
// second as primary then moves the choice there.
TEST(CaptureMainDisplay, PicksPrimaryElseFirstAndReportsOrigin) {
    FakeScreen s;
    s.monitor_list = {{"left", {-1440, 100, 1440, 900}, false}, {"right", {0, 0, 1920, 1080}, false}};
    auto r = capture_main_display(s);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(s.captured.back(), (ScreenRect{-1440, 100, 1440, 900}));
    EXPECT_EQ(r->origin, (ScreenPoint{-1440, 100}));
    EXPECT_EQ(r->image.width, 1440u);
    EXPECT_FLOAT_EQ(r->scale, 1.0f);
    EXPECT_EQ(main_display_size_hint(s), (SizeF{1440, 900}));

    s.monitor_list[1].primary = true;
    // Areas and the size hint stay in points while the image is in pixels: 1920 points at 2 pixels
    // each give a width of 3840 and a scale of 2.
    s.pixels_per_point = 2;
    r = capture_main_display(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(s.captured.back(), (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(r->image.width, 3840u);
    EXPECT_FLOAT_EQ(r->scale, 2.0f);
    EXPECT_EQ(main_display_size_hint(s), (SizeF{1920, 1080}));
}

// The size hint has no way to report an error, so it falls back to 1280 x 800 both for an empty
// monitor list and for one that can't be read. The capture itself passes the source's error on
// unchanged.
TEST(CaptureMainDisplay, Errors) {
    FakeScreen s;
    auto r = capture_main_display(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no monitor found");
    EXPECT_EQ(main_display_size_hint(s), (SizeF{1280, 800}));

    s.monitor_error = Error("XRRGetMonitors failed: no answer from the X server");
    r = capture_main_display(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "XRRGetMonitors failed: no answer from the X server");
    EXPECT_EQ(main_display_size_hint(s), (SizeF{1280, 800}));

    // The monitor error has to go first, or the capture would stop there and never reach the
    // failing image request.
    s.monitor_error.reset();
    s.monitor_list = {{"m", {0, 0, 800, 600}, true}};
    s.capture_error = Error("XGetImage failed: BadMatch");
    r = capture_main_display(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "XGetImage failed: BadMatch");
}

struct PickCase {
    const char* what;
    WindowInfo window;
    bool pickable;
};

constexpr std::uint32_t kOwnPid = 4242;

// The default pid 99 differs from kOwnPid, so a window counts as another program's unless a case
// says otherwise.
WindowInfo win(ScreenRect b, bool viewable = true, std::optional<std::uint32_t> pid = 99) {
    WindowInfo w;
    w.id = 1;
    w.bounds = b;
    w.viewable = viewable;
    w.pid = pid;
    return w;
}

TEST(NextPickableWindow, Rules) {
    // Two monitors: 1920x1080 at the origin and 1280x1024 to its right.
    const std::vector<Monitor> monitors{{"a", {0, 0, 1920, 1080}, true}, {"b", {1920, 0, 1280, 1024}, false}};
    // A visible window needs at least 24 points each way and must not belong to our own process;
    // an unknown owner is accepted. A window that isn't viewable is offered only if it fills its
    // display: 1280 x 1024 passes on the second monitor, though it is smaller than the first, and
    // one point less in height fails. At -3000,-3000 a window touches no monitor, so the main
    // display's 1920 x 1080 is the measure.
    const PickCase cases[] = {
        {"ordinary window", win({100, 100, 400, 300}), true},
        {"23 wide", win({100, 100, 23, 500}), false},
        {"23 high", win({100, 100, 500, 23}), false},
        {"24 x 24", win({100, 100, 24, 24}), true},
        {"own process", win({100, 100, 400, 300}, true, kOwnPid), false},
        {"no pid property", win({100, 100, 400, 300}, true, std::nullopt), true},
        {"off screen, small", win({100, 100, 400, 300}, false), false},
        {"off screen, fills its display", win({0, 0, 1920, 1080}, false), true},
        {"off screen, fills the second display", win({1920, 0, 1280, 1024}, false), true},
        {"off screen, too small for the first display", win({1920, 0, 1280, 1024 - 1}, false), false},
        {"off screen, centre on no display: main display", win({-3000, -3000, 1920, 1080}, false), true},
        {"off screen, smaller than the main display", win({-3000, -3000, 1280, 1024}, false), false},
    };
    for (const auto& c : cases) {
        FakeScreen s;
        s.monitor_list = monitors;
        s.window_list = {c.window};
        // The walk holds only window ids; bounds, owner and visibility are looked up in the source
        // when each id's turn comes.
        PickableWindows it{{c.window.id}, kOwnPid, &s};
        auto got = next_pickable_window(it);
        EXPECT_EQ(got.has_value(), c.pickable) << c.what;
        if (got) {
            const auto& b = c.window.bounds;
            EXPECT_EQ(*got, (ScreenRect{b.x, b.y, b.width, b.height})) << c.what;
        }
        EXPECT_FALSE(next_pickable_window(it)) << c.what << ": the list is exhausted";
    }
}

TEST(NextPickableWindow, WalksTheListInOrderSkippingWhatCannotBeRead) {
    FakeScreen s;
    s.monitor_list = {{"a", {0, 0, 1920, 1080}, false}};
    WindowInfo own = win({0, 0, 1920, 1080}, true, kOwnPid);
    own.id = 10;
    WindowInfo front = win({10, 10, 300, 200});
    front.id = 11;
    WindowInfo back = win({50, 60, 700, 500});
    back.id = 12;
    s.window_list = {own, front, back};
    // Id 10 is our own window and 77 is not in the window list, so the first call must pass over
    // both and return 11.
    PickableWindows it{{10, 77 /* gone */, 11, 12}, kOwnPid, &s};
    auto a = next_pickable_window(it);
    auto b = next_pickable_window(it);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width, 300u);
    EXPECT_EQ(b->width, 700u);
    EXPECT_FALSE(next_pickable_window(it));

    // A monitor list that cannot be read skips every window.
    s.monitor_error = Error("XRRGetMonitors failed: x");
    // A fresh walk is needed because the first one is used up. Both windows were pickable above,
    // so only the monitor error can hide them now.
    PickableWindows it2{{11, 12}, kOwnPid, &s};
    EXPECT_FALSE(next_pickable_window(it2));
}

}  // namespace
}  // namespace veltrane
