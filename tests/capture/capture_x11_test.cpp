/*
 * Runs the capture functions against a live X server, with real windows of known place, size and
 * colour, and compares the results with what Xlib reports for the screen.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "capture/capture.h"
#include "platform/x11.h"
#include "fixture/test_window.h"

namespace veltrane {
namespace {

TEST(CaptureOnX, MainDisplayAndPickableWindowsOfTheServer) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn) << conn.error().full();
    Display* d = conn->display();
    // Both windows must be up before the capture, as the pixel check below reads this one's colour
    // from the screen image.
    testing::TestWindow w(d, 30, 40, 64, 48, 0x10a0f0, "pick me");
    testing::TestWindow tiny(d, 200, 40, 20, 48, 0x10a0f0, "too narrow");

    auto r = capture_main_display();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->image.width, static_cast<std::uint32_t>(DisplayWidth(d, 0)));
    EXPECT_EQ(r->image.height, static_cast<std::uint32_t>(DisplayHeight(d, 0)));
    EXPECT_EQ(r->origin.x, 0);
    EXPECT_FLOAT_EQ(r->scale, 1.0f);
    // The window's last pixel, at 93,87: a wrong offset or size would likely miss it. The bytes
    // are in RGBA order.
    const std::uint8_t* p = r->image.pixel(30 + 63, 40 + 47);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0x10, 0xa0, 0xf0, 255}));
    auto [hw, hh] = main_display_size_hint();
    EXPECT_EQ(hw, static_cast<float>(DisplayWidth(d, 0)));
    EXPECT_EQ(hh, static_cast<float>(DisplayHeight(d, 0)));

    // The windows carry our pid, so as "some other process" they are pickable, as ours not.
    PickableWindows others{{tiny.id(), w.id()}, getpid() + 1};
    // The narrow window comes first in the list but is only 20 wide, so the walk must go on to the
    // second.
    auto got = next_pickable_window(others);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ScreenRect{30, 40, 64, 48}));
    EXPECT_FALSE(next_pickable_window(others));
    PickableWindows mine{{w.id()}, getpid()};
    EXPECT_FALSE(next_pickable_window(mine));
}

}  // namespace
}  // namespace veltrane
