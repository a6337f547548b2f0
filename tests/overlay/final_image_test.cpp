/*
 * Checks the path from a selection to the finished picture: the selection in points is mapped to
 * screenshot pixels, cut out, given its marks, and framed with a gradient and shadow. Each test
 * builds its own app with make_app, whose pixels encode their own coordinates, so a shifted cut
 * shows up as a wrong colour. The state that drives the results is the app's screen rectangle, its
 * selection, the editor's document and the background preset.
 */
#include <gtest/gtest.h>

#include "annotate/render.h"
#include "overlay/final_image.h"
#include "overlay/fixture.h"

namespace veltrane {
namespace {

using test::make_app;

// Takes two corners, whereas PixelRect takes a corner and a size: R(10, 20, 60, 50) matches
// PixelRect{10, 20, 50, 30}.
Rect R(float x0, float y0, float x1, float y1) { return Rect{{x0, y0}, {x1, y1}}; }

TEST(Crop, IsTheIntersectionOfSelectionAndImage) {
    struct Case {
        const char* name;
        Rect screen;
        Rect selection;
        std::optional<PixelRect> expected;
    };
    // In the last case 100 x 50 points show a 200 x 100 image, so the scale is 2: x = (110 - 100)
    // * 2 = 20, y = (60 - 50) * 2 = 20, and 20 x 10 points become 40 x 20 pixels.
    const Case cases[] = {
        {"inside", R(0, 0, 200, 100), R(10, 20, 60, 50), PixelRect{10, 20, 50, 30}},
        {"rounded to whole pixels", R(0, 0, 200, 100), R(10.4f, 20.6f, 60.2f, 50.5f), PixelRect{10, 21, 50, 30}},
        {"0.3 points wide: nothing", R(0, 0, 200, 100), R(10, 10, 10.3f, 20), std::nullopt},
        {"starting left and above: the outside part is left out", R(0, 0, 200, 100), R(-10, -5, 40, 30),
         PixelRect{0, 0, 40, 30}},
        {"past the right and bottom edge: cut there", R(0, 0, 200, 100), R(150, 80, 260, 130),
         PixelRect{150, 80, 50, 20}},
        {"entirely outside the image: nothing", R(0, 0, 200, 100), R(210, 10, 260, 40), std::nullopt},
        {"starting exactly at the right edge: nothing", R(0, 0, 200, 100), R(200, 10, 260, 40), std::nullopt},
        {"two pixels a point, window off the origin", R(100, 50, 200, 100), R(110, 60, 130, 70),
         PixelRect{20, 20, 40, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        // Replaces the one point per pixel window that make_app sets up, so the case decides both
        // the scale and the origin.
        app.screen_rect = c.screen;
        app.selection = c.selection;
        EXPECT_EQ(selection_pixels(app), c.expected);
        auto crop = crop_selection(app);
        // Must come before the continue below, or a crop that is wrongly absent would be skipped
        // without a failure.
        ASSERT_EQ(crop.has_value(), c.expected.has_value());
        if (!crop) continue;
        ASSERT_EQ(crop->width, c.expected->width);
        ASSERT_EQ(crop->height, c.expected->height);
        ASSERT_EQ(crop->rgba.size(), std::size_t(crop->width) * crop->height * 4);
        // Comparing the four corners is enough to catch an offset: the image is 200 x 100, so x
        // and y stay below 256 and each pixel has its own colour.
        for (std::uint32_t y : {0u, crop->height - 1})
            for (std::uint32_t x : {0u, crop->width - 1})
                EXPECT_EQ(0, std::memcmp(crop->pixel(x, y), app.screenshot->pixel(c.expected->x + x, c.expected->y + y), 4));
    }
    // make_app sets no selection, and without one there is neither a crop nor a background
    // picture.
    auto none_owner = make_app();
    auto& none = *none_owner;
    EXPECT_FALSE(crop_selection(none));
    EXPECT_FALSE(compose_background(none));
}

TEST(MarkedCrop, MarksLandOnTheSamePictureWhateverTheSelection) {
    // A box at (500, 300) of a 1000 x 600 screenshot; a large and a small selection around it
    // must show the same pixels where they overlap: same place, same stroke width.
    auto big_owner = make_app(1000, 600);
    auto& big = *big_owner;
    big.editor.document = MarkDocument({Box{Area{500, 300, 120, 80}}});
    big.selection = R(100, 100, 900, 550);
    auto small_owner = make_app(1000, 600);
    auto& small = *small_owner;
    small.editor.document = big.editor.document;
    small.selection = R(400, 250, 700, 450);
    // The small selection starts 400 - 100 = 300 pixels right of the big one and 250 - 100 = 150
    // below it, hence the offsets in the loop.
    auto a = render_marked_crop(big), b = render_marked_crop(small);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->width, 300u);
    // Without this the comparison would also pass if neither crop had the box drawn on it.
    bool differs_from_plain = false;
    for (std::uint32_t y = 0; y < b->height; ++y)
        for (std::uint32_t x = 0; x < b->width; ++x) {
            ASSERT_EQ(0, std::memcmp(b->pixel(x, y), a->pixel(x + 300, y + 150), 4)) << x << "," << y;
            differs_from_plain |= std::memcmp(b->pixel(x, y), small.screenshot->pixel(x + 400, y + 250), 4) != 0;
        }
    EXPECT_TRUE(differs_from_plain);
    // The box's top-left corner is drawn at (100, 50) of the small crop.
    EXPECT_NE(0, std::memcmp(b->pixel(100, 50), small.screenshot->pixel(500, 300), 4));
    // Rendering only reads the document; the mark is still there for the next render.
    EXPECT_EQ(big.editor.document.size(), 1u);
}

// The canvas is the picture plus the padding on both sides: 1000 + 2 * 70 = 1140. The padding is
// not a fixed share of the width: 32 of 300 is over a tenth, 160 of 3000 about a twentieth.
TEST(Background, GeometryFollowsThePictureSize) {
    struct Case {
        std::uint32_t w, h, padding;
        std::uint64_t cw, ch;
        float radius;
    };
    const Case cases[] = {
        {1000, 600, 70, 1140, 740, 15},
        {300, 200, 32, 364, 264, 6},
        {3000, 2000, 160, 3320, 2320, 18},
    };
    for (const auto& c : cases) {
        auto g = background_geometry(c.w, c.h);
        EXPECT_EQ(g.padding, c.padding) << c.w;
        EXPECT_EQ(g.canvas_width, c.cw);
        EXPECT_EQ(g.canvas_height, c.ch);
        EXPECT_FLOAT_EQ(g.radius, c.radius);
    }
}

TEST(Background, ComposesGradientShadowAndPicture) {
    auto app_owner = make_app(400, 300);
    auto& app = *app_owner;
    app.selection = R(50, 50, 350, 250);
    // No preset is chosen yet, so the result has to equal the bare crop, with no padding or
    // rounding.
    auto plain = compose_background(app);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, *crop_selection(app));

    app.editor.tools.background_preset = 5;  // taken modulo 4: Ocean
    auto out = compose_background(app);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 364u);
    ASSERT_EQ(out->height, 264u);
    const auto& ocean = BACKGROUND_PRESETS[1];
    // Allows 3 levels per colour channel for rounding and for the pixel lying slightly inside the
    // gradient's end, but alpha must be exactly 255.
    auto near = [](const std::uint8_t* p, const std::array<std::uint8_t, 3>& c) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(p[i]) - int(c[i])) > 3) return false;
        return p[3] == 255;
    };
    EXPECT_TRUE(near(out->pixel(0, 0), ocean.start));
    EXPECT_TRUE(near(out->pixel(363, 263), ocean.end));
    // The picture sits at (P, P) = (32, 32) pixel for pixel, corners cut round.
    EXPECT_EQ(0, std::memcmp(out->pixel(32 + 150, 32 + 100), app.screenshot->pixel(200, 150), 4));
    EXPECT_NE(0, std::memcmp(out->pixel(32, 32), app.screenshot->pixel(50, 50), 4));
    // The gradient alone where no shadow reaches; below the picture the shadow darkens it.
    auto gradient = [&](double x, double y) {
        // Projects the point onto the canvas diagonal: t is 0 at the top left, 0.5 at the centre
        // (182, 132) and 1 at (364, 264).
        double cw = 364, ch = 264, t = std::clamp((x * cw + y * ch) / (cw * cw + ch * ch), 0.0, 1.0);
        return std::array<double, 3>{ocean.start[0] + t * (ocean.end[0] - ocean.start[0]),
                                     ocean.start[1] + t * (ocean.end[1] - ocean.start[1]),
                                     ocean.start[2] + t * (ocean.end[2] - ocean.start[2])};
    };
    auto lum = [](const std::uint8_t* p) { return double(p[0]) + p[1] + p[2]; };
    // Adds half a pixel because the gradient is sampled at pixel centres.
    auto glum = [&](double x, double y) { auto g = gradient(x + 0.5, y + 0.5); return g[0] + g[1] + g[2]; };
    EXPECT_NEAR(lum(out->pixel(5, 250)), glum(5, 250), 6);
    // The picture covers rows 32 to 231, so row 237 is just below it and at least 15 percent
    // darker. Row 20, though 12 pixels above the picture, must match the plain gradient: the
    // shadow falls downwards.
    EXPECT_LT(lum(out->pixel(182, 237)), glum(182, 237) * 0.85);
    EXPECT_NEAR(lum(out->pixel(182, 20)), glum(182, 20), 6);
    EXPECT_EQ(next_background(std::nullopt), 0u);
    EXPECT_EQ(next_background(3), std::nullopt);
}

TEST(Background, G_CyclesThroughThePresetsBackToNone) {
    std::optional<std::size_t> b;
    std::vector<std::optional<std::size_t>> seen;
    // Stores each result and feeds it into the next call; the fifth call steps from the last
    // preset, 3, to none.
    for (int i = 0; i < 5; ++i) seen.push_back(b = next_background(b));
    EXPECT_EQ(seen, (std::vector<std::optional<std::size_t>>{0, 1, 2, 3, std::nullopt}));
}

}  // namespace
}  // namespace veltrane
