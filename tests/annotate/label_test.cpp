#include <gtest/gtest.h>

#include <algorithm>

#include "annotate/font.h"
#include "annotate/label.h"
#include "fixture.h"

namespace veltrane {
namespace {

TEST(LayoutTextTest, EmptyTextIsOneEmptyLine) {
    // The em space U+2003 must be trimmed like ASCII blanks, or the second text would not give an
    // empty line.
    for (const char* text : {"", "  \t\u2003 "}) {
        const TextLayout l = layout_text(text, 1, 2);
        ASSERT_EQ(l.lines.size(), 1u);
        EXPECT_EQ(l.lines[0], "");
        EXPECT_FLOAT_EQ(l.font_size, 6.8f);
        EXPECT_FLOAT_EQ(l.width, 1.5f * 6.8f);
        // One line of 1.3 em plus 0.6 em of padding gives 1.9 em.
        EXPECT_FLOAT_EQ(l.height, 1.9f * 6.8f);
    }
}

TEST(LayoutTextTest, WrapsAtFourteenEmsAndKeepsThreeLines) {
    // At s = 2 a line holds at most 95.2 pixels.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "word ";
    const TextLayout l = layout_text(text, 1, 2);
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_TRUE(l.lines[2].ends_with("\u2026"));
    EXPECT_FALSE(l.lines[2].ends_with(" \u2026"));
    // The last line is left out: it is cut for the ellipsis, so the next-word check does not
    // apply.
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(text_width(l.lines[i], 6.8), 95.2);
        EXPECT_GT(text_width(l.lines[i] + " word", 6.8), 95.2);  // the next word would not fit
    }
    EXPECT_FLOAT_EQ(l.height, 3 * 1.3f * 6.8f + 0.6f * 6.8f);
}

TEST(LayoutTextTest, LongWordKeepsItsOwnUnbrokenLine) {
    const std::string word(60, 'm');
    const TextLayout l = layout_text("a " + word + " b", 1, 2);
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[1], word);
    // The box grows with the word past the 14 em limit; 1.5 em is the horizontal padding.
    EXPECT_NEAR(l.width, text_width(word, 6.8) + 1.5 * 6.8, 1e-3);
}

// Widths at font size 10 (an em is 10 px). Characters the built-in font lacks take their fallback
// face's advance; U+2FE0 and U+0378 are unassigned, so no font has them and they count half an em.
TEST(TextWidthTest, CoveredFallbackAndMissingCharacters) {
    const struct {
        const char* text;
        double min, max;  // pixels
    } cases[] = {
        {"", 0, 0},
        {"Hello", 23.43, 23.43},               // DM Sans Medium's own advances, as before
        {"\u2FE0", 5, 5},                      // missing: half an em
        {"\u2FE0\u0378\u2FE0", 15, 15},
        {"\u0416", 7, 11},                     // Cyrillic Zhe, a wide letter
        {"\u043F\u0440\u0438\u0432\u0435\u0442", 30.5, 45},  // Привет: not 6 half ems
        {"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", 40.5, 60},  // Καλημέρα
        {"\u65E5\u672C\u8A9E", 29.5, 30.5},  // 日本語: full-width ideographs, one em each
        {"\u3042", 9.5, 10.5},                 // あ
    };
    for (const auto& c : cases) {
        const double w = text_width(c.text, 10);
        EXPECT_GE(w, c.min - 1e-6) << c.text;
        EXPECT_LE(w, c.max + 1e-6) << c.text;
    }
    // Mixed text is the sum of its parts, whichever face draws each.
    EXPECT_NEAR(text_width("Ab \u0416\u65E5\u2FE0", 10),
                text_width("Ab ", 10) + text_width("\u0416", 10) + text_width("\u65E5", 10) + 5, 1e-9);
    EXPECT_GT(text_width("W", 10), text_width("i", 10));
    // The layout measures with the same widths.
    const TextLayout l = layout_text("\u65E5\u672C\u8A9E", 1, 2);
    EXPECT_NEAR(l.width, text_width("\u65E5\u672C\u8A9E", l.font_size) + 1.5 * l.font_size, 1e-3);
}

class PlaceLabelTest : public ::testing::Test {
protected:
    Image img = test::flat_image(400, 300, 240, 240, 240);
    // Empty unless a test fills it, which must happen before place() is called.
    std::vector<RectF> obstacles;
    const float s = 2;
    RectF place(const RectF& target, std::optional<CalloutSide> side, float w = 40, float h = 14) {
        return place_label({ImagePixels(img), obstacles, s}, target, side, MarkColour::from_bytes(0xEB, 0x33, 0x49), w,
                           h);
    }
};

TEST_F(PlaceLabelTest, UniformBackgroundPicksRightAtFirstDistance) {
    const RectF target{100, 100, 50, 30};
    const RectF got = place(target, std::nullopt);
    EXPECT_FLOAT_EQ(got.x, 150 + 7 * s);  // right edge + gap
    EXPECT_FLOAT_EQ(got.y, 115 - 7);      // vertically centred
}

TEST_F(PlaceLabelTest, ObstacleOnTheRightSendsTheLabelElsewhere) {
    // Covers the spot on the right, which would span x 164 to 204 and y 108 to 122.
    obstacles.push_back({160, 90, 100, 50});
    const RectF got = place({100, 100, 50, 30}, std::nullopt);
    EXPECT_LT(got.x, 100);  // left is the next direction
}

TEST_F(PlaceLabelTest, LeaderLineAvoidsCrossingOtherMarks) {
    // The right candidate (164..204) would point across the gap 150..164 to the target.
    const RectF target{100, 100, 50, 30};
    const struct {
        RectF obstacle;
        bool goes_right;
    } cases[] = {
        {{155, 112, 6, 6}, false},   // in the gap: the line would cross it
        {{140, 112, 21, 6}, true},   // overlaps the target itself: crossing it does not count
        {{155, 160, 6, 6}, true},    // off the line
    };
    for (const auto& c : cases) {
        obstacles = {c.obstacle};
        EXPECT_EQ(place(target, std::nullopt).x > 150, c.goes_right) << c.obstacle.x << "," << c.obstacle.y;
    }
}

TEST_F(PlaceLabelTest, BusyPixelsPushTheLabelToACalmSide) {
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 150; x < 400; ++x)
            if ((x / 2 + y / 2) % 2) std::fill_n(img.pixel(x, y), 3, std::uint8_t(20));
    const RectF got = place({100, 100, 50, 30}, std::nullopt);
    EXPECT_FLOAT_EQ(got.x, 100 - 14 - 40);  // left, at the first distance
    EXPECT_FLOAT_EQ(got.y, 108);
}

TEST_F(PlaceLabelTest, TopSideNeverGoesBelow) {
    const RectF target{150, 0, 60, 20};
    const RectF got = place(target, CalloutSide::Top);
    // Above the target the label would start at 0 - 14 - 14 = -28, so it is moved down to the
    // margin of 3.
    EXPECT_FLOAT_EQ(got.y, 1.5f * s);  // clamped into the image, still above-ish
}

TEST_F(PlaceLabelTest, LabelWiderThanImageSitsAtTheMargin) {
    const RectF got = place({100, 100, 50, 30}, std::nullopt, 500, 14);
    // No x fits 500 pixels into 400, so the left margin wins and the label runs over the right
    // edge.
    EXPECT_FLOAT_EQ(got.x, 1.5f * s);
}

}  // namespace
}  // namespace veltrane
