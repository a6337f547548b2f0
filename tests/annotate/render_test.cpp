#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "annotate/render.h"
#include "annotate/surface.h"
#include "fixture.h"

namespace veltrane {
namespace {

Image render(const Image& img, std::vector<Annotation> marks, std::uint32_t reference = 400) {
    auto out = render_annotations(img, marks, reference);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : Image{};
}

TEST(DerivedLengthsTest, FollowTheReferenceAndImageSize) {
    const struct {
        std::uint32_t r;
        float s;
    } units[] = {{0, 2}, {400, 2}, {2000, 5}, {4000, 8}, {100000, 8}};
    for (const auto& u : units) EXPECT_FLOAT_EQ(stroke_unit(u.r), u.s) << u.r;
    EXPECT_EQ(blur_radius(960), 6u);
    EXPECT_EQ(blur_radius(1920), 12u);
    EXPECT_EQ(cell_size(3000, 1000), 25u);
    EXPECT_EQ(cell_size(600, 400), 8u);
    EXPECT_FLOAT_EQ(size_multiplier(std::nullopt, 0.5f, 4), 1);
    EXPECT_FLOAT_EQ(size_multiplier(100.0f, 0.5f, 4), 4);
    EXPECT_FLOAT_EQ(size_multiplier(-1.0f, 0.5f, 3), 0.5f);
    EXPECT_FLOAT_EQ(size_multiplier(std::nanf(""), 0.5f, 3), 1);
}

TEST(RenderTest, RejectsImagesTheRasteriserCannotTake) {
    Image bad_bytes(4, 4);
    bad_bytes.rgba.pop_back();
    Image too_wide;
    too_wide.width = 40000;
    too_wide.height = 1;
    too_wide.rgba.resize(40000 * 4);
    for (const Image& img : {Image{}, Image(0, 5), bad_bytes, too_wide}) {
        auto out = render_annotations(img, {Step{.x = 1, .y = 1}}, 100);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "image is empty");
    }
}

TEST(RenderTest, EmptyListAndOffImageMarksLeaveAnIdenticalCopy) {
    const Image img = test::photo_fixture(120, 80);
    EXPECT_EQ(render(img, {}), img);
    EXPECT_EQ(render(img, {Box{.rect = {-500, -500, 20, 20}}, Pen{}, Line{.from = {900, 900}, .to = {950, 990}}}), img);
}

TEST(RenderTest, RedactCellsAreCutAtTheImageEdge) {
    // 40 × 20 image, 8-pixel cells; the rectangle hangs over the right edge.
    Image img = test::photo_fixture(40, 20);
    const Image out = render(img, {Redact{{20, 4, 100, 12}}});
    // Inside: cells [20,28) [28,36) [36,40) × [4,12) [12,16); each is flat and is its own average.
    auto same_block = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
        std::uint64_t sum[4] = {0, 0, 0, 0};
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (int c = 0; c < 4; ++c) sum[c] += img.pixel(x, y)[c];
        const std::uint64_t n = (x1 - x0) * (y1 - y0);
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(out.pixel(x, y)[c], sum[c] / n) << x << "," << y;
    };
    same_block(20, 28, 4, 12);
    same_block(36, 40, 4, 12);   // narrower at the right end
    same_block(28, 36, 12, 16);  // shorter at the bottom end
    for (std::uint32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(0, std::memcmp(out.pixel(x, 3), img.pixel(x, 3), 4));
        EXPECT_EQ(0, std::memcmp(out.pixel(x, 16), img.pixel(x, 16), 4));
    }
}

TEST(RenderTest, BlurKeepsAlphaAndTheOutside) {
    Image img = test::photo_fixture(200, 120);
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = std::uint8_t(100 + i % 7);
    const Area rect{60, 30, 50, 40};
    const Image out = render(img, {Blur{rect}});
    std::uint64_t changed_inside = 0;
    for (std::uint32_t y = 0; y < 120; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            const bool inside = x >= 60 && x < 110 && y >= 30 && y < 70;
            ASSERT_EQ(out.pixel(x, y)[3], img.pixel(x, y)[3]);
            if (!inside)
                ASSERT_EQ(0, std::memcmp(out.pixel(x, y), img.pixel(x, y), 4)) << x << "," << y;
            else
                changed_inside += std::memcmp(out.pixel(x, y), img.pixel(x, y), 3) != 0;
        }
    }
    EXPECT_GT(changed_inside, 50u * 40 * 9 / 10);
}

TEST(RenderTest, BlurOfAFlatAreaStaysFlatUpToTruncation) {
    const Image img = test::flat_image(64, 64, 100, 150, 200);
    const Image out = render(img, {Blur{{-10, -10, 100, 100}}});
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t* p = out.pixel(x, y);
            ASSERT_GE(p[0], 99);
            ASSERT_LE(p[0], 100);
            ASSERT_GE(p[2], 199);
        }
}

TEST(RenderTest, SpotlightDimsOutsideAndOverlapsAgain) {
    const Image img = test::flat_image(300, 200, 200, 200, 200);
    const Image out = render(img, {Spotlight{{20, 20, 100, 100}}, Spotlight{{80, 80, 100, 100}}});
    const std::uint8_t lit = out.pixel(40, 40)[0], dim = out.pixel(290, 190)[0], overlap = out.pixel(100, 100)[0];
    EXPECT_EQ(lit, 200);
    EXPECT_EQ(out.pixel(160, 160)[0], 200);
    EXPECT_NEAR(dim, 200 * 0.45, 1.5);
    EXPECT_EQ(overlap, dim);  // even-odd: the overlap is outside again
    EXPECT_EQ(out.pixel(290, 190)[3], 255);
}

TEST(RenderTest, SpotlightDimmingMatchesAcrossTheDrawnAndTheDirectPart) {
    // Big enough that most of the image is dimmed without the rasteriser; both parts must agree.
    Image img = test::photo_fixture(700, 500);
    for (std::uint32_t x = 0; x < 700; ++x)
        for (std::uint32_t y = 0; y < 500; ++y) std::memcpy(img.pixel(x, y), img.pixel(x % 64, 0), 4);
    const Image out = render(img, {Spotlight{{10, 200, 30, 30}}});
    // Same source column, once just below the hole (drawn) and once far away (direct).
    for (std::uint32_t x = 0; x < 64; ++x) {
        EXPECT_LT(out.pixel(x, 250)[2], img.pixel(x, 250)[2]);
        ASSERT_EQ(0, std::memcmp(out.pixel(x, 250), out.pixel(x + 576, 480), 4)) << x;
        ASSERT_EQ(0, std::memcmp(out.pixel(x, 250), out.pixel(x, 20), 4)) << x;
    }
}

TEST(RenderTest, HighlightIsDrawnBeforeOtherMarks) {
    const Image img = test::flat_image(200, 120, 255, 255, 255);
    const Box box{.rect = {40, 40, 80, 40}, .color = std::string("blue")};
    const Highlight hl{{30, 30, 100, 60}, std::string("yellow")};
    EXPECT_EQ(render(img, {box, hl}), render(img, {hl, box}));
    EXPECT_NE(render(img, {box, hl}), render(img, {box}));
}

TEST(RenderTest, StepsCountOnFromTheLastShownNumber) {
    const Image img = test::flat_image(160, 60, 250, 250, 250);
    auto steps = [&](std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
        return render(img, {Step{.x = 30, .y = 30, .number = a}, Step{.x = 110, .y = 30, .number = b}});
    };
    EXPECT_EQ(steps(7, std::nullopt), steps(7, 8));
    EXPECT_NE(steps(7, std::nullopt), steps(7, 9));
    EXPECT_EQ(steps(std::nullopt, std::nullopt), steps(1, 2));
    // The largest number does not wrap to 0.
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(steps(top, std::nullopt), steps(top, top));
    EXPECT_NE(steps(top, std::nullopt), steps(top, 0));
}

TEST(RenderTest, PenWithOnePointDrawsARoundDot) {
    const Image img = test::flat_image(60, 60, 255, 255, 255);
    const Image out = render(img, {Pen{{{30, 30}}, std::string("black"), 4.0f}});
    // Width max(0.84, 1.2) × 4 × 1.4 = 6.72: the centre is dark, 5 pixels off is untouched.
    EXPECT_LT(out.pixel(30, 30)[0], 60);
    EXPECT_EQ(out.pixel(35, 30)[0], 255);
    EXPECT_EQ(out.pixel(30, 35)[0], 255);
    int dark = 0;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) dark += out.rgba[i] < 128;
    EXPECT_NEAR(dark, 3.14159 * 3.36 * 3.36, 8);
}

TEST(RenderTest, TextBoxIsClampedIntoTheImage) {
    const Image img = test::photo_fixture(200, 100);
    const Text at_margin{.x = 3, .y = 3, .text = "Hello", .color = std::string("blue")};  // 1.5 × s with s = 2
    Text off = at_margin;
    off.x = -100;
    off.y = -1e30f;
    EXPECT_EQ(render(img, {off}), render(img, {at_margin}));
    // Wider than the image: placed at the left margin whatever x says.
    Text wide{.x = 150, .y = 3, .text = std::string(80, 'W'), .color = std::string("blue")};
    Text wide_at_margin = wide;
    wide_at_margin.x = 3;
    EXPECT_EQ(render(img, {wide}), render(img, {wide_at_margin}));
}

TEST(RenderTest, NegativeSizesCoverTheSamePixels) {
    const Image img = test::photo_fixture(200, 150);
    EXPECT_EQ(render(img, {Box{.rect = {100, 100, -40, -20}}}), render(img, {Box{.rect = {60, 80, 40, 20}}}));
    EXPECT_EQ(render(img, {Redact{{100, 100, -40, -20}}}), render(img, {Redact{{60, 80, 40, 20}}}));
}

TEST(RenderTest, ArrowOfZeroLengthIsADotOfTheStrokeWidth) {
    const Image img = test::flat_image(40, 40, 255, 255, 255);
    const Image out = render(img, {Arrow{{20, 20}, {20, 20}, std::nullopt, std::string("black"), 4.0f}});
    // s = 2, m = 4: width 4.8.
    EXPECT_LT(out.pixel(20, 20)[0], 100);
    EXPECT_EQ(out.pixel(23, 20)[0], 255);
    EXPECT_EQ(out.pixel(20, 23)[0], 255);
}

}  // namespace
}  // namespace veltrane
