/*
 * Tests the scrolling code's region check and capture verdict without a real screen.
 * check_scroll_region gets its displays from a callback, so the tests can swap in display lists,
 * make the query fail or count its calls. scroll_capture gets both displays and pixels from a
 * ScrollBackend built of lambdas that share local variables with the test. Those variables change
 * between calls, so the steps of the capture test depend on their order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "scroll/scroll.h"

namespace veltrane {
namespace {

using Displays = std::vector<ScrollDisplay>;

// Two side-by-side displays; the right one starts at x = 1920 and is shorter.
const Displays kTwo = {{0, 0, 1920, 1080, true}, {1920, 0, 1280, 800, true}};

TEST(ScrollRegionCheck, Verdicts) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        ScreenRect region;
        Displays displays;
        std::string error;  // empty: accepted
    };
    // The right edge may be touched but not passed: 1821 + 100 = 1921 is one more than 1920.
    // Errors give the region relative to its display, so x = 1930 on the second one is reported as
    // 1930 - 1920 = 10. The huge width, 4294967280, would turn into -16 as a signed 32-bit number
    // and seem to fit.
    const Case cases[] = {
        {"too narrow", {0, 0, 39, 200}, kTwo, kScrollTooSmall},
        {"too low", {0, 0, 300, 79}, kTwo, kScrollTooSmall},
        {"smallest", {0, 0, 40, 80}, kTwo, ""},
        {"whole display", {0, 0, 1920, 1080}, kTwo, ""},
        {"second display", {1930, 10, 100, 100}, kTwo, ""},
        {"on no display", {5000, 5000, 100, 100}, kTwo, "Monitor not found"},
        {"x + 1 would overflow", {kMax, 0, 100, 100}, kTwo, "Monitor not found"},
        {"inactive", {0, 0, 100, 100}, {{0, 0, 1920, 1080, false}}, "Monitor is not active"},
        {"one past the right edge", {1821, 0, 100, 100}, kTwo,
         "Region (1821, 0, 100, 100) is outside monitor bounds (0, 0, 1920, 1080)"},
        {"past the bottom of the second", {1930, 750, 100, 100}, kTwo,
         "Region (10, 750, 100, 100) is outside monitor bounds (1920, 0, 1280, 800)"},
        {"wider than the display", {0, 0, 5000, 100}, kTwo,
         "Region (0, 0, 5000, 100) is outside monitor bounds (0, 0, 1920, 1080)"},
        // The region starts one pixel left of / above its display; only 64-bit arithmetic sees it.
        {"just left of the display", {-1, 0, 100, 100}, kTwo,
         "Region (-1, 0, 100, 100) is outside monitor bounds (0, 0, 1920, 1080)"},
        {"just above the display", {10, -1, 100, 100}, kTwo,
         "Region (10, -1, 100, 100) is outside monitor bounds (0, 0, 1920, 1080)"},
        {"huge width", {0, 0, 0xFFFFFFF0u, 100}, kTwo,
         "Region (0, 0, 4294967280, 100) is outside monitor bounds (0, 0, 1920, 1080)"},
    };
    for (const auto& c : cases) {
        auto got = check_scroll_region(c.region, [&]() -> Result<Displays> { return c.displays; });
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().full();
        } else {
            // ASSERT, not EXPECT: the next line calls error(), which needs a failed result.
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().full(), c.error) << c.name;
        }
    }
}

TEST(ScrollRegionCheck, SizeComesBeforeAnyDisplayQuery) {
    int queries = 0;
    auto displays = [&]() -> Result<Displays> {
        ++queries;
        return fail("XRRGetMonitors failed: 1");
    };
    // A width of 39 is one below the minimum and is refused without a query. 40 x 80 passes the
    // size check, so the display query runs once and its error comes back unchanged.
    EXPECT_EQ(check_scroll_region({0, 0, 39, 200}, displays).error().full(), kScrollTooSmall);
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(check_scroll_region({0, 0, 40, 80}, displays).error().full(), "XRRGetMonitors failed: 1");
    EXPECT_EQ(queries, 1);
}

TEST(ScrollCapture, OneCaptureThenTheVerdict) {
    std::vector<ScreenRect> captured;
    // The backend holds this by reference, so a new value sets the height of the images captured
    // after it.
    std::uint32_t rows = 80;
    ScrollBackend backend{[] { return Result<Displays>(kTwo); },
                          [&](const ScreenRect& r) -> Result<Image> {
                              captured.push_back(r);
                              return Image(r.width, rows);
                          }};
    std::atomic<bool> stop{false};

    auto short_one = scroll_capture({10, 20, 40, 80}, stop, backend);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error().full(), kScrollNotAvailable);
    // One capture, made with the region's screen coordinates as they were passed in.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].x, 10);
    EXPECT_EQ(captured[0].y, 20);

    stop = true;  // a stopped capture hands back what it has
    EXPECT_TRUE(scroll_capture({10, 20, 40, 80}, stop, backend));

    stop = false;
    // Exactly the limit counts as done; one row less, tried below, does not.
    rows = SCROLL_DONE_HEIGHT;
    auto tall = scroll_capture({10, 20, 40, 80}, stop, backend);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->height, SCROLL_DONE_HEIGHT);

    rows = SCROLL_DONE_HEIGHT - 1;
    EXPECT_FALSE(scroll_capture({10, 20, 40, 80}, stop, backend));

    // A refused region is never captured.
    captured.clear();
    // 40 x 80 is large enough, so the refusal comes from the position and not from the size.
    EXPECT_FALSE(scroll_capture({-1, 0, 40, 80}, stop, backend));
    EXPECT_TRUE(captured.empty());

    backend.capture_area = [](const ScreenRect&) -> Result<Image> { return fail("XShmGetImage failed"); };
    EXPECT_EQ(scroll_capture({10, 20, 40, 80}, stop, backend).error().full(), "XShmGetImage failed");
}

}  // namespace
}  // namespace veltrane
