/*
 * Checks how label text is broken into lines and measured, and where the finished box is put
 * beside its target. The layout tests pin sizes in ems of a 6.8 pixel font, so wrapping, padding
 * and line height can be checked separately. The placement tests share a fixture with a flat grey
 * picture, where only geometry and obstacles differ between cases.
 */
#include <gtest/gtest.h>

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

TEST(TextWidthTest, MissingGlyphCountsHalfAnEm) {
    // U+1F600 is not in the font.
    EXPECT_NEAR(text_width("\U0001F600", 10), 5.0, 1e-9);
    EXPECT_NEAR(text_width("\U0001F600\U0001F600", 20), 20.0, 1e-9);
    EXPECT_GT(text_width("W", 10), text_width("i", 10));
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
