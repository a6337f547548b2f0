#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "annotate/render.h"
#include "annotate/surface.h"
#include "fixture.h"
#include "fixture/peak_memory.h"
#include "image/codec.h"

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

TEST(RenderTest, RejectsEmptyAndMisSizedImages) {
    Image bad_bytes(4, 4);
    bad_bytes.rgba.pop_back();
    for (const Image& img : {Image{}, Image(0, 5), bad_bytes}) {
        auto out = render_annotations(img, {Step{.x = 1, .y = 1}}, 100);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "image is empty");
    }
}

// Pictures with a side beyond the rasteriser's 32767 pixels are drawn in bands: marks across the
// seam between two bands come out as on a crop around the seam.
TEST(RenderTest, PicturesBeyondTheRasteriserLimitAreDrawnInBands) {
    constexpr std::uint32_t SEAM = 32704, HALF = 300;
    for (const bool tall : {true, false}) {
        const std::uint32_t w = tall ? 48 : 40000, h = tall ? 40000 : 48;
        const Image img = test::photo_fixture(w, h, 3);
        const Image part = tall ? crop_image(img, 0, SEAM - HALF, w, 2 * HALF) : crop_image(img, SEAM - HALF, 0, 2 * HALF, h);
        // The same marks, placed by their distance along the long side from the seam at `seam`.
        auto marks = [&](float seam) {
            auto pt = [&](float along, float across) { return tall ? Point{across, seam + along} : Point{seam + along, across}; };
            auto area = [&](float along, float across, float length, float depth) {
                return tall ? Area{across, seam + along, depth, length} : Area{seam + along, across, length, depth};
            };
            return std::vector<Annotation>{
                Blur{area(-20, 0, 40, 48)},
                Spotlight{area(-150, 4, 300, 40)},
                Highlight{area(-60, 6, 120, 12), std::string("yellow")},
                Line{pt(-200, 10), pt(200, 38), std::string("red"), std::nullopt},
                Box{area(-50, 5, 100, 35), std::nullopt, std::string("blue"), std::nullopt},
                Ellipse{area(-30, 8, 61, 30), std::string("purple"), 2.0f},
                Pen{{pt(-90, 40), pt(-10, 12), pt(70, 30)}, std::string("orange"), std::nullopt},
                Step{pt(1, 24)[0], pt(1, 24)[1], 12, std::string("green"), std::nullopt},
            };
        };
        auto whole = render_annotations(img, marks(float(SEAM)), 960);
        ASSERT_TRUE(whole) << whole.error().full();
        auto want = render_annotations(part, marks(float(HALF)), 960);
        ASSERT_TRUE(want);
        const Image got = tall ? crop_image(*whole, 0, SEAM - HALF, w, 2 * HALF) : crop_image(*whole, SEAM - HALF, 0, 2 * HALF, h);
        ASSERT_NE(got, part) << "nothing was drawn";
        // Where the seam cuts a stroke, the rasteriser's anti-aliasing may round a little
        // differently; nothing may be missing, doubled or moved.
        std::size_t differ = 0;
        int worst = 0;
        for (std::size_t i = 0; i < got.rgba.size(); ++i) {
            const int d = std::abs(int(got.rgba[i]) - int(want->rgba[i]));
            differ += d != 0;
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, 8) << (tall ? "tall" : "wide");
        EXPECT_LT(differ, got.rgba.size() / 100) << (tall ? "tall" : "wide");
    }

    // On a picture wider than the rasteriser's reach, a line from far to the left still reaches
    // the last band.
    constexpr std::uint32_t WIDE = 4'300'000;
    const Image wide = test::flat_image(WIDE, 4, 255, 255, 255);
    auto drawn = render_annotations(wide, {Line{{-1e9f, 2}, {float(WIDE), 2}, std::string("red"), std::nullopt}}, 960);
    ASSERT_TRUE(drawn) << drawn.error().full();
    std::size_t changed = 0;
    for (std::uint32_t x = (WIDE - 1) / SEAM * SEAM; x < WIDE; ++x) changed += drawn->pixel(x, 2)[1] != 255;
    EXPECT_EQ(changed, WIDE % SEAM) << "pixels of the last band's row that the line crossed";
}

// Blurring and dimming a whole picture needs little more than the marked copy itself.
TEST(RenderTest, WholePictureMarksNeedLittleMoreThanTheCopy) {
    if (!veltrane::testing::PEAKS_ARE_MEANINGFUL) GTEST_SKIP() << "peaks mean nothing under the sanitizer";
    constexpr std::uint32_t SIDE = 3072;
    const std::uint64_t rgba = std::uint64_t(SIDE) * SIDE * 4;
    Image img;
    auto grew = veltrane::testing::peak_growth([&] { img = test::photo_fixture(SIDE, SIDE, 2); }, [&] {
        const float s = float(SIDE);
        auto out = render_annotations(img, {Blur{{0, 0, s, s}}, Spotlight{{s / 4, s / 4, s / 2, s / 2}}, Redact{{0, 0, s, s}}}, SIDE);
        if (!out) ::_exit(1);
    });
    ASSERT_TRUE(grew);
    EXPECT_LT(*grew, 2 * rgba) << "the copy is " << rgba / 1048576 << " MB, the peak rose by " << *grew / 1048576 << " MB";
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

// The blur as plainly written: three rounds of a horizontal then a vertical box of radius b over
// the read region, edges repeated, written back truncated inside the rectangle only.
Image reference_blur(const Image& img, int x0, int y0, int x1, int y1, int b) {
    const int m = 3 * b;
    const int rx0 = std::max(0, x0 - m), ry0 = std::max(0, y0 - m);
    const int rx1 = std::min(int(img.width), x1 + m), ry1 = std::min(int(img.height), y1 + m);
    const int w = rx1 - rx0, h = ry1 - ry0;
    std::vector<double> v(std::size_t(w) * h * 3), t(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) v[(y * w + x) * 3 + c] = img.pixel(rx0 + x, ry0 + y)[c];
    auto pass = [&](bool rows) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int k = -b; k <= b; ++k) {
                        const int xx = rows ? std::clamp(x + k, 0, w - 1) : x, yy = rows ? y : std::clamp(y + k, 0, h - 1);
                        sum += v[(yy * w + xx) * 3 + c];
                    }
                    t[(y * w + x) * 3 + c] = sum / (2 * b + 1);
                }
        v.swap(t);
    };
    for (int round = 0; round < 3; ++round) pass(true), pass(false);
    Image out = img;
    for (int y = std::max(0, y0); y < std::min(int(img.height), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(int(img.width), x1); ++x)
            for (int c = 0; c < 3; ++c)
                out.pixel(x, y)[c] = std::uint8_t(std::clamp(v[((y - ry0) * w + x - rx0) * 3 + c], 0.0, 255.0));
    return out;
}

TEST(RenderTest, BlurMatchesThePlainThreeRoundBoxBlur) {
    const Image img = test::photo_fixture(150, 110, 5);
    // Large enough for the work to be split over threads; one wide, one tall.
    const Image wide = test::photo_fixture(400, 300, 7), tall = test::photo_fixture(300, 400, 8);
    const struct {
        const Image& img;
        Area rect;
        int x0, y0, x1, y1;
        std::uint32_t reference = 960;  // a blur radius of 6
    } cases[] = {
        {img, {40, 30, 50, 35}, 40, 30, 90, 65},        // read region inside the image
        {img, {40, 30, 50, 35}, 40, 30, 90, 65, 100},   // the minimum radius decides, not the reference
        {img, {-20, 80, 60, 100}, 0, 80, 40, 110},      // over the left and bottom edges
        {img, {130.7f, 2.5f, 3, 2}, 130, 2, 133, 4},    // a sliver narrower than the radius
        {img, {0, 0, 150, 110}, 0, 0, 150, 110},        // the whole image
        {img, {60, 10, 20, 90}, 60, 10, 80, 100},       // taller than wide
        {wide, {0, 0, 400, 300}, 0, 0, 400, 300},
        {tall, {5, 0, 290, 400}, 5, 0, 295, 400},
    };
    for (const auto& c : cases) {
        const Image& img = c.img;
        const Image want = reference_blur(img, c.x0, c.y0, c.x1, c.y1, 6);
        const Image got = render(img, {Blur{c.rect}}, c.reference);
        int off_by_one = 0;
        for (std::size_t i = 0; i < got.rgba.size(); ++i) {
            ASSERT_LE(std::abs(int(got.rgba[i]) - int(want.rgba[i])), 1) << c.x0 << "," << c.y0 << " byte " << i;
            off_by_one += got.rgba[i] != want.rgba[i];
        }
        EXPECT_LT(off_by_one, 20) << c.x0 << "," << c.y0 << " " << img.width;  // float sums against exact ones
    }
}

TEST(RenderTest, BlurOfAFlatAreaStaysExactlyFlat) {
    const Image img = test::flat_image(64, 64, 100, 151, 201);
    EXPECT_EQ(render(img, {Blur{{-10, -10, 100, 100}}}), img);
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

    // An overlap that holds whole tiles: those dimmed directly match those the rasteriser drew.
    const Image big = test::flat_image(600, 500, 200, 200, 200);
    const Image both = render(big, {Spotlight{{0, 0, 400, 400}}, Spotlight{{100, 100, 400, 300}}});
    EXPECT_EQ(both.pixel(110, 110)[0], dim);  // a tile the overlap's edge crosses
    EXPECT_EQ(both.pixel(250, 250)[0], dim);  // a tile inside both
    EXPECT_EQ(both.pixel(50, 50)[0], 200);
    EXPECT_EQ(both.pixel(450, 300)[0], 200);
}

TEST(RenderTest, SpotlightDimmingMatchesAcrossTheDrawnAndTheDirectPart) {
    // Big enough that most of the image is dimmed without the rasteriser; both parts must agree.
    Image img = test::photo_fixture(700, 500);
    for (std::uint32_t x = 0; x < 700; ++x)
        for (std::uint32_t y = 0; y < 500; ++y) std::memcpy(img.pixel(x, y), img.pixel(x % 64, 0), 4);
    // A line drawn later far from the hole: its part of the picture is dimmed before it is drawn.
    const Image out =
        render(img, {Spotlight{{10, 200, 30, 30}}, Line{.from = {600, 100}, .to = {650, 100}, .color = "blue"}});
    // Same source column, once just below the hole (drawn), far away (direct), and beside the line.
    for (std::uint32_t x = 0; x < 64; ++x) {
        EXPECT_LT(out.pixel(x, 250)[2], img.pixel(x, 250)[2]);
        ASSERT_EQ(0, std::memcmp(out.pixel(x, 250), out.pixel(x + 576, 480), 4)) << x;
        ASSERT_EQ(0, std::memcmp(out.pixel(x, 250), out.pixel(x, 20), 4)) << x;
        ASSERT_EQ(0, std::memcmp(out.pixel(x, 250), out.pixel(x + 576, 120), 4)) << x;
    }
}

TEST(RenderTest, HighlightIsDrawnBeforeOtherMarks) {
    const Image img = test::flat_image(200, 120, 255, 255, 255);
    const Box box{.rect = {40, 40, 80, 40}, .color = std::string("blue")};
    const Highlight hl{{30, 30, 100, 60}, std::string("yellow")};
    EXPECT_EQ(render(img, {box, hl}), render(img, {hl, box}));
    EXPECT_NE(render(img, {box, hl}), render(img, {box}));
}

TEST(RenderTest, AutomaticColoursReadThePictureBeforeAnyDrawing) {
    // On white an automatic mark is red and a highlighter yellow. Neither the spotlight dimming
    // nor a dark label drawn earlier may change what the later marks sample.
    const Image img = test::flat_image(300, 200, 255, 255, 255);
    const Annotation spot = Spotlight{{230, 150, 60, 40}};
    const Annotation dark_label = Text{.x = 20, .y = 20, .text = "XXXXXXXX", .color = std::string("black"), .size = 3.0f};
    const std::string red = "red", yellow = "yellow";
    const struct {
        Annotation before, automatic, written;
    } cases[] = {
        {spot, Box{.rect = {40, 40, 80, 50}, .size = 4.0f}, Box{.rect = {40, 40, 80, 50}, .color = red, .size = 4.0f}},
        {spot, Highlight{{40, 40, 80, 50}}, Highlight{{40, 40, 80, 50}, yellow}},
        {spot, Arrow{.from = {20, 180}, .to = {120, 120}}, Arrow{.from = {20, 180}, .to = {120, 120}, .color = red}},
        {spot, Text{.x = 100, .y = 100, .text = "note"}, Text{.x = 100, .y = 100, .text = "note", .color = red}},
        {dark_label, Step{.x = 40, .y = 30}, Step{.x = 40, .y = 30, .color = red}},
        {dark_label, Callout{{30, 25, 20, 10}, "here", std::nullopt, std::nullopt},
         Callout{{30, 25, 20, 10}, "here", std::nullopt, red}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(test::count_different(render(img, {cases[i].before, cases[i].automatic}),
                                        render(img, {cases[i].before, cases[i].written})),
                  0u)
            << "case " << i;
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

TEST(RenderTest, LabelAndStepTextContrastsWithItsFill) {
    // Large marks (s = 8, size 3) so that glyph stems hold whole pixels; the pixel least like
    // the fill inside the box is the text colour.
    const Image img = test::flat_image(900, 400, 128, 128, 128);
    using Px = std::array<int, 3>;
    const Px dark{0x18, 0x18, 0x1B}, white{255, 255, 255};
    const struct {
        Annotation mark;
        Px fill, text;
        std::uint32_t x0, y0, x1, y1;  // a window inside the box or disc
    } cases[] = {
        {Text{.x = 20, .y = 20, .text = "HHH", .color = "yellow", .size = 3.0f}, {255, 214, 0}, dark, 60, 60, 200, 120},
        {Text{.x = 20, .y = 20, .text = "HHH", .color = "blue", .size = 3.0f}, {0x25, 0x63, 0xEB}, white, 60, 60, 200, 120},
        {Step{.x = 200, .y = 200, .number = 4, .color = "white", .size = 3.0f}, {255, 255, 255}, dark, 170, 170, 230, 230},
        {Step{.x = 200, .y = 200, .number = 4, .color = "purple", .size = 3.0f}, {0x93, 0x33, 0xEA}, white, 170, 170, 230, 230},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const Image out = render(img, {c.mark}, 4000);
        Px far = c.fill;
        int best = -1;
        for (std::uint32_t y = c.y0; y < c.y1; ++y)
            for (std::uint32_t x = c.x0; x < c.x1; ++x) {
                const std::uint8_t* p = out.pixel(x, y);
                int d = 0;
                for (int k = 0; k < 3; ++k) d += std::abs(p[k] - c.fill[k]);
                if (d > best) best = d, far = {p[0], p[1], p[2]};
            }
        EXPECT_EQ(far, c.text) << "case " << i;
    }
}

// FNV-1a of the pixels: a picture that must not change by a single bit.
std::uint64_t pixel_hash(const Image& img) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : img.rgba) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(RenderTest, LabelsInOtherScriptsDrawTheirTextAndLatinStaysAsItWas) {
    // On black, a blue pill (red 0x25) with white glyphs: a pixel with much red is a glyph's.
    const Image img = test::flat_image(480, 160, 0, 0, 0);
    auto glyph_pixels = [](const Image& out) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < out.rgba.size(); i += 4) n += out.rgba[i] > 150;
        return n;
    };
    auto label = [&](const std::string& text) {
        return render(img, {Text{.x = 20, .y = 40, .text = text, .color = "blue", .size = 2.0f}}, 400);
    };
    // The same number of characters that no font has (unassigned code points): an empty pill.
    auto missing = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "\u2FE0";
        return s;
    };
    const struct {
        const char* text;
        std::size_t chars;
    } scripts[] = {
        {"\u041F\u0440\u0438\u0432\u0435\u0442\u041C\u0438\u0440", 9},  // ПриветМир
        {"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", 8},  // Καλημέρα
        {"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", 6},  // 日本語の文字
    };
    for (const auto& c : scripts) {
        const Image drawn = label(c.text);
        const Image empty = label(missing(c.chars));
        EXPECT_GT(glyph_pixels(drawn), 100u) << c.text;
        EXPECT_EQ(glyph_pixels(empty), 0u) << c.text;
        EXPECT_NE(test::count_different(drawn, empty), 0u) << c.text;
    }
    // Text the built-in font covers is drawn exactly as before fallback faces existed.
    EXPECT_EQ(pixel_hash(label("Latin \u00DCn\u00EFc\u00F6d\u00E9 label 123")), 8701644804775877253ull);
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
