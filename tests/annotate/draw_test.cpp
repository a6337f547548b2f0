/*
 * Checks drawing geometry at two levels: the coordinates of rounded paths, and the pixels that
 * arrows and label pointers leave on a white picture. The pixel tests use black marks, so a dark
 * or changed pixel can only come from the mark.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "annotate/draw.h"
#include "annotate/render.h"
#include "fixture.h"

namespace veltrane {
namespace {

TEST(RoundedRectTest, RadiusIsLimitedByTheSides) {
    // 100 × 40 with radius 30 uses 20: the path starts 20 in from the left on the top edge.
    auto p = rounded_rect_path(10, 10, 100, 40, 30);
    // Stops the test here on a missing path, since the next lines dereference it.
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->coords()[0], 30);
    EXPECT_DOUBLE_EQ(p->coords()[1], 10);
    EXPECT_EQ(p->bounds(), (std::array<double, 4>{10, 10, 110, 50}));
    // Coordinates that are not finite give no path at all.
    EXPECT_FALSE(rounded_rect_path(std::nanf(""), 0, 10, 10, 2));
    EXPECT_FALSE(rounded_rect_path(0, 0, INFINITY, 10, 2));
    // A negative width is normalised first: x = 100, width −50 covers 50 to 100.
    auto box = rounded_box_path({100, 0, -50, 20}, 4);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->bounds()[0], 50);
    EXPECT_EQ(box->bounds()[2], 100);
}

// Thickness of dark pixels down column x.
int thickness(const Image& img, std::uint32_t x) {
    // Each comparison adds 0 or 1. The red channel is enough for black on white, and half-covered
    // edge pixels count only when darker than mid-grey.
    int n = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) n += img.pixel(x, y)[0] < 128;
    return n;
}

TEST(ArrowTest, StrokeWidthFollowsUnitAndSize) {
    const Image white = test::flat_image(400, 200, 255, 255, 255);
    const struct {
        std::uint32_t reference;
        float size;
        double width;
    } cases[] = {{800, 1, 1.2}, {3200, 4, 13.44}, {2000, 2, 4.2}};
    // The arrow runs level at y = 100, so a column through its shaft measures the stroke width
    // directly. Column 100 lies far from both ends, at 20 and 380, which keeps the head out of the
    // count. Whole pixels are counted, hence the tolerance of 1.
    for (const auto& c : cases) {
        const Arrow arrow{.from = {20, 100}, .to = {380, 100}, .color = std::string("black"), .size = c.size};
        auto out = render_annotations(white, {arrow}, c.reference);
        ASSERT_TRUE(out);
        EXPECT_NEAR(thickness(*out, 100), c.width, 1.0) << c.reference;
    }
}

TEST(LabelPointerTest, DrawsOnlyWhenLabelAndTargetAreApart) {
    const float s = 2;
    const RectF target{100, 100, 40, 20};
    const struct {
        RectF label;
        bool drawn;
    } cases[] = {
        {{141, 100, 30, 14}, false},  // touching the target's padded box
        {{200, 100, 30, 14}, true},
        {{100, 20, 30, 14}, true},
    };
    // The target spans x 100 to 140 and y 100 to 120, so the gaps are 1 to the right, 60 to the
    // right and 66 above.
    for (const auto& c : cases) {
        Image img = test::flat_image(300, 200, 255, 255, 255);
        const Image before = img;
        {
            // The surface lives only in this block, so it is finished and gone before the picture
            // is compared with its copy.
            auto surface = Surface::over(img);
            ASSERT_TRUE(surface);
            draw_label_pointer(**surface, c.label, target, MarkColour{0, 0, 0, 1}, s, 1);
            ASSERT_TRUE((*surface)->finish());
        }
        EXPECT_EQ(img != before, c.drawn) << c.label.x << "," << c.label.y;
    }
}

}  // namespace
}  // namespace veltrane
