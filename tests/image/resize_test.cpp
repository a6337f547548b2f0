/*
 * Checks resize_image and crop_image against values that can be worked out by hand. Tiny rows pin
 * down the filter weights, and a column has to give the same numbers as a row. Flat, block and
 * checkerboard images then test the weights on larger sizes. The crop cases cover rectangles that
 * reach past the image or start outside it.
 */
#include <gtest/gtest.h>

#include "image/codec.h"
#include "image/image_fixtures.h"

namespace veltrane {
namespace {

using test::make_image;

// A one-row grey image (opaque) from its levels.
Image grey_row(std::vector<int> levels) {
    return make_image(std::uint32_t(levels.size()), 1, [&](auto x, auto, int c) { return c == 3 ? 255 : levels[x]; });
}
// Reads channel 0 of the first row only, which is enough for the one-row grey images used here.
std::vector<int> reds(const Image& img) {
    std::vector<int> v;
    for (std::uint32_t x = 0; x < img.width; ++x) v.push_back(img.pixel(x, 0)[0]);
    return v;
}

TEST(ResizeImage, KnownValuesOnTinyRows) {
    struct Case {
        const char* name;
        ResizeFilter filter;
        std::vector<int> in;
        std::uint32_t width;
        std::vector<int> expected;
    };
    // An output pixel's centre maps to (i + 0.5) * in / out - 0.5. Going from 2 to 4, pixel 1
    // lands at 0.25, so 0.25 * 255 = 64 after rounding. Going from 3 to 2 by area, each output
    // pixel covers 1.5 source pixels: 255 / 1.5 = 170, then 90 / 1.5 = 60.
    const Case cases[] = {
        // Enlarging: samples at pixel centres, edges clamped rather than faded.
        {"triangle_up", ResizeFilter::Triangle, {0, 255}, 4, {0, 64, 191, 255}},
        {"area_up_interpolates", ResizeFilter::Area, {0, 255}, 4, {0, 64, 191, 255}},
        // The negative lobe overshoots below 0 at the first pixel and is clamped.
        {"catmull_rom_up", ResizeFilter::CatmullRom, {0, 255}, 4, {0, 53, 202, 255}},
        // Shrinking widens the filter: all four pixels count, with weights 5:7:7:5 (triangle) ...
        {"triangle_down_widened", ResizeFilter::Triangle, {255, 0, 0, 0}, 1, {53}},
        // ... and an even split (area).
        {"area_down", ResizeFilter::Area, {255, 0, 0, 0}, 1, {64}},
        {"area_down_partial_cover", ResizeFilter::Area, {255, 0, 90}, 2, {170, 60}},
        {"catmull_rom_same_size", ResizeFilter::CatmullRom, {3, 200, 17}, 3, {3, 200, 17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image out = resize_image(grey_row(c.in), c.width, 1, c.filter);
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, 1u);
        EXPECT_EQ(reds(out), c.expected);
    }
}

TEST(ResizeImage, VerticalMatchesHorizontal) {
    const Image row = grey_row({0, 255, 40, 90, 255});
    Image column(1, 5);
    // Turns the row on its side, four channel bytes at a time, so both images hold the same
    // levels.
    for (std::uint32_t y = 0; y < 5; ++y) std::copy_n(row.pixel(y, 0), 4, column.pixel(0, y));
    for (auto f : {ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Area})
        for (std::uint32_t n : {2u, 3u, 9u}) {
            const Image a = resize_image(row, n, 1, f), b = resize_image(column, 1, n, f);
            for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(a.pixel(i, 0)[0], b.pixel(0, i)[0]) << int(f) << " " << n;
        }
}

TEST(ResizeImage, ConstantStaysConstant) {
    // The channels are 30, 80, 130 and 180. They survive only if the weights for every output
    // pixel add up to one, including at the edges where part of the filter falls outside.
    const Image flat = make_image(1000, 700, [](auto, auto, int c) { return 30 + c * 50; });
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 201}, {1, 1}, {1501, 999}, {1000, 3}};
    for (auto f : {ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Area})
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << int(f) << " " << w << "x" << h);
            EXPECT_EQ(resize_image(flat, w, h, f), make_image(w, h, [](auto, auto, int c) { return 30 + c * 50; }));
        }
}

// Big enough to be split over threads: every output row must come from its own source rows.
TEST(ResizeImage, LargeAreaShrinkIsTheMeanOfEachBlock) {
    // Each channel stays below 256 (at most 239, 224 and 250), so nothing wraps and the block mean
    // can be computed directly.
    const Image img = make_image(1200, 900, [](auto x, auto y, int c) { return c == 0 ? x / 5 : c == 1 ? y / 4 : (x * y) % 251; });
    const Image out = resize_image(img, 400, 300, ResizeFilter::Area);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::uint32_t dy = 0; dy < 3; ++dy)
                    for (std::uint32_t dx = 0; dx < 3; ++dx) sum += img.pixel(x * 3 + dx, y * 3 + dy)[c];
                // Rounding to a whole level can be off by 0.5; the extra 0.01 absorbs
                // floating-point error.
                ASSERT_NEAR(out.pixel(x, y)[c], sum / 9, 0.51) << x << "," << y << " channel " << c;
            }
}

TEST(ResizeImage, CheckerboardShrinksToGrey) {
    const Image board = make_image(64, 64, [](auto x, auto y, int c) { return c == 3 || (x + y) % 2 ? 255 : 0; });
    for (auto f : {ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Area}) {
        // Shrinks by 4 across and 8 down, so black and white balance out in each output pixel at
        // about 127.5.
        const Image out = resize_image(board, 16, 8, f);
        for (std::size_t i = 0; i < out.rgba.size(); ++i) {
            if (i % 4 == 3) continue;
            EXPECT_NEAR(out.rgba[i], 128, 2) << "filter " << int(f) << " byte " << i;
        }
    }
}

TEST(ResizeImage, ChannelsAreFilteredSeparatelyAndZeroSizesBecomeOne) {
    // Alpha is filtered like any channel (the colour of clear pixels is kept, not premultiplied).
    const Image img = make_image(2, 1, [](auto x, auto, int c) { return c == 3 ? (x ? 255 : 0) : 200; });
    const Image out = resize_image(img, 4, 1, ResizeFilter::Triangle);
    EXPECT_EQ(out.pixel(1, 0)[0], 200);
    // Output pixel 1 sits a quarter of the way from alpha 0 to 255: 63.75, rounded to 64. The
    // colour is 200 in both source pixels and must not be darkened by the clear one.
    EXPECT_EQ(out.pixel(1, 0)[3], 64);

    const Image one = resize_image(img, 0, 0, ResizeFilter::Area);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
}

TEST(CropImage, ClipsToTheImage) {
    // The red value x * 20 + y differs for every pixel because y stays below 6, so a crop shifted
    // by even one pixel is noticed.
    const Image img = make_image(10, 6, [](auto x, auto y, int c) { return x * 20 + y + c; });
    struct Case {
        std::uint32_t x, y, w, h;
        std::uint32_t out_w, out_h;
    };
    // Each axis is clipped by itself: from x = 10 nothing is left across, but the height stays 5.
    // The UINT32_MAX rows catch a clip that adds offset and size in 32 bits, where 1 + UINT32_MAX
    // wraps to 0.
    const Case cases[] = {
        {2, 1, 3, 4, 3, 4},
        {8, 4, 5, 5, 2, 2},
        {10, 0, 5, 5, 0, 5},
        {20, 20, 1, 1, 0, 0},
        {1, 1, UINT32_MAX, UINT32_MAX, 9, 5},
        {UINT32_MAX, 2, UINT32_MAX, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        const Image out = crop_image(img, c.x, c.y, c.w, c.h);
        ASSERT_EQ(out.width, c.out_w);
        ASSERT_EQ(out.height, c.out_h);
        ASSERT_EQ(out.rgba.size(), std::size_t(c.out_w) * c.out_h * 4);
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x)
                EXPECT_EQ(out.pixel(x, y)[0], img.pixel(c.x + x, c.y + y)[0]);
    }
}

}  // namespace
}  // namespace veltrane
