// The overlay on a screen wider than the GL limits (20000 x 4000 under a software GL whose
// textures and viewports stop at 16384): the frozen screen covers the whole screen and what is
// drawn lies under the pointer.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "e2e_fixture.h"
#include "fixture/x_server.h"

namespace veltrane {
namespace {

using testing::wait_until;

// The server of its own is up (and named in DISPLAY) before the fixture connects to it.
struct WideServer {
    testing::OwnXServer server{"20000x4000x24"};
    testing::ScopedEnv display{"DISPLAY", server.display()};
};

class WideScreen : public WideServer, public testing::OverlayE2EFixture {};

TEST_F(WideScreen, TheFrozenScreenAndTheSelectionLieUnderThePointer) {
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // A red stripe three pixels wide far to the right: the frozen screen shows it where it is, at
    // one texel a pixel.
    XSetWindowAttributes a{};
    a.background_pixel = 0xFF0000;
    a.override_redirect = True;
    const Window stripe = XCreateWindow(d(), conn_.root(), 18000, 1000, 3, 2000, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(d(), stripe);
    XSync(d(), False);
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.env = {"HOME=" + home_.path().string(), "VELTRANE_THEME=dark"};
    o.unset_env = {"VELTRANE_CONFIG"};
    auto child = spawn({testing::OVERLAY_DRIVER, "--standby"}, o);
    ASSERT_TRUE(child) << child.error().full();
    child_ = std::move(*child);
    ASSERT_TRUE(child_.write_stdin("capture\n"));
    const std::array<std::uint8_t, 3> dim{140, 140, 140}, white{255, 255, 255};
    const auto limit = std::chrono::seconds(30);  // a 20000-pixel-wide screen is slow to draw
    // The dimmed screen reaches the far corner, past 16384.
    ASSERT_TRUE(wait_pixel(5, 5, dim, limit));
    EXPECT_TRUE(wait_pixel(19990, 3990, dim, limit));
    EXPECT_EQ(pixel(16390, 2000), dim);
    drag(17000, 1500, 18500, 2500);
    // The selection shows undimmed where it was dragged, and only there.
    EXPECT_TRUE(wait_pixel(17500, 2000, white, limit));
    EXPECT_EQ(pixel(17010, 1510), white);
    EXPECT_EQ(pixel(18490, 2490), white);
    EXPECT_EQ(pixel(16900, 2000), dim);
    EXPECT_EQ(pixel(18600, 2000), dim);
    EXPECT_EQ(pixel(14000, 2000), dim);
    const std::array<std::uint8_t, 3> red{255, 0, 0};
    EXPECT_EQ(pixel(17999, 2000), white);
    for (int x = 18000; x < 18003; ++x) EXPECT_EQ(pixel(x, 2000), red) << x;
    EXPECT_EQ(pixel(18003, 2000), white);
    keys("Escape");
    EXPECT_EQ(child_.wait_for(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace veltrane
