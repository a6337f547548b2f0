#include <gtest/gtest.h>

#include <cmath>

#include "annotate/colour.h"
#include "fixture.h"

namespace veltrane {
namespace {

MarkColour rgb(int r, int g, int b) {
    return MarkColour::from_bytes(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
}

TEST(MarkColourTest, ParsesNamesAndHexTexts) {
    const struct {
        const char* text;
        MarkColour want;
    } cases[] = {
        {" blue\t", rgb(0x25, 0x63, 0xEB)},
        {"BLUE", rgb(0x25, 0x63, 0xEB)},
        {"\u3000green\u00A0", rgb(0x16, 0xA3, 0x4A)},  // Unicode white space
        {"BLAC\u212A", rgb(0x18, 0x18, 0x1B)},         // Kelvin sign lower-cases to k
        {"#00ff7f", rgb(0, 255, 127)},
        {"#00FF7F", rgb(0, 255, 127)},
        {"#gg0000", rgb(0, 0, 0)},
        {"#+f+a10", rgb(15, 10, 16)},
        {"#-f0000", rgb(0, 0, 0)},
        {"#fff", rgb(0xEB, 0x33, 0x49)},
        {"magenta", rgb(0xEB, 0x33, 0x49)},
        {"", rgb(0xEB, 0x33, 0x49)},
        {" auto ", rgb(0xEB, 0x33, 0x49)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mark_colour(c.text), c.want) << c.text;
}

TEST(MarkColourTest, AutoMeansExactlyFourLettersInAnyCase) {
    EXPECT_TRUE(is_auto_colour(std::nullopt));
    EXPECT_TRUE(is_auto_colour("auto"));
    EXPECT_TRUE(is_auto_colour("AuTo"));
    EXPECT_FALSE(is_auto_colour(" auto"));
    EXPECT_FALSE(is_auto_colour("autos"));
}

TEST(MarkColourTest, AutomaticColourFollowsBackground) {
    const MarkColour white = rgb(255, 255, 255), red = rgb(0xEB, 0x33, 0x49), dark = rgb(0x18, 0x18, 0x1B);
    const struct {
        std::optional<Rgb> bg;
        MarkColour want;
    } cases[] = {
        {Rgb{10, 10, 12}, white},    // near black
        {Rgb{230, 230, 230}, red},   // light grey, far from red
        {Rgb{220, 60, 80}, white},   // L about 0.19
        {Rgb{250, 120, 130}, dark},  // close to red, light enough for dark text
        {std::nullopt, red},         // missing counts as white
    };
    for (const auto& c : cases) EXPECT_EQ(auto_mark_colour(c.bg), c.want);
}

TEST(MarkColourTest, HighlighterColourFollowsBackground) {
    EXPECT_EQ(auto_highlight_colour(Rgb{255, 255, 255}), rgb(0xFF, 0xD6, 0x00));
    EXPECT_EQ(auto_highlight_colour(Rgb{250, 220, 30}), rgb(0xFF, 0x50, 0xC8));
    EXPECT_EQ(auto_highlight_colour(Rgb{20, 20, 30}), rgb(255, 255, 255));
}

TEST(MarkColourTest, AverageSamplesOnlyInsideTheImage) {
    Image img = test::flat_image(40, 40, 0, 0, 0);
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 20; x < 40; ++x) img.pixel(x, y)[0] = 200;
    // Right half: red 200 everywhere, whatever part of the rectangle hangs outside.
    auto right = average_colour(img, {20, -100, 1000, 300});
    ASSERT_TRUE(right);
    EXPECT_FLOAT_EQ((*right)[0], 200);
    // Negative sizes are normalised: this is the same area as (0, 0, 20, 40).
    auto left = average_colour(img, {20, 40, -20, -40});
    ASSERT_TRUE(left);
    EXPECT_FLOAT_EQ((*left)[0], 0);
    EXPECT_FALSE(average_colour(img, {-50, -50, 10, 10}));
    EXPECT_FALSE(average_colour(img, {std::nanf(""), 41, 3, 3}));
    EXPECT_FALSE(average_colour(img, {-1e30f, -1e30f, 2e30f, 2e30f}));  // grid steps over the image
}

TEST(MarkColourTest, RectangleCoveringTheImageHasNoBackground) {
    const Image img = test::flat_image(30, 20, 0, 0, 0);
    EXPECT_FALSE(auto_colour_for_area(ImagePixels(img), {0, 0, 30, 20}, 2));
    EXPECT_EQ(auto_mark_colour(auto_colour_for_area(ImagePixels(img), {0, 0, 30, 20}, 2)), rgb(0xEB, 0x33, 0x49));
    // A smaller rectangle sees the black ring and picks white.
    EXPECT_EQ(auto_mark_colour(auto_colour_for_area(ImagePixels(img), {10, 5, 10, 10}, 2)), rgb(255, 255, 255));
}

}  // namespace
}  // namespace veltrane
