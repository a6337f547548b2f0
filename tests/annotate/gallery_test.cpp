// Renders every kind of mark onto a photo-like picture and writes PNGs to look at:
// <build>/gallery/*.png.
#include <gtest/gtest.h>

#include "annotate/render.h"
#include "fixture.h"

namespace veltrane {
namespace {

// Draws lists of marks onto generated pictures and saves each result as a PNG to be judged by eye.
// Each test builds a picture and its marks, then hands both to expect_and_save with a reference
// length and a file name. The automatic checks are coarse: rendering must succeed and must change
// the picture, so a misplaced or ugly mark still passes.
const std::filesystem::path GALLERY = std::filesystem::path(VELTRANE_BINARY_DIR) / "gallery";

// Returns void because ASSERT_TRUE needs it. A failed render leaves only this helper, so the
// calling test goes on to its next picture.
void expect_and_save(const Image& img, const std::vector<Annotation>& marks, std::uint32_t reference,
                     const char* name) {
    auto out = render_annotations(img, marks, reference);
    ASSERT_TRUE(out) << out.error().message();
    // One changed pixel is enough to pass, and a failure here still saves the PNG for a look.
    EXPECT_NE(*out, img);
    test::save_png(*out, GALLERY / name);
}

TEST(GalleryTest, EveryMarkKind) {
    const Image img = test::photo_fixture(640, 400);
    // The two spotlights overlap in x 200 to 240, y 150 to 200, and that part is dimmed again. The
    // steps show 1, 2, 12 and 13, since one without a number counts on from the last shown. The
    // box of width -60 covers x 500 to 560.
    std::vector<Annotation> marks = {
        Redact{{420, 300, 120, 60}},
        Blur{{40, 300, 140, 60}},
        Spotlight{{60, 60, 180, 140}},
        Spotlight{{200, 150, 120, 100}},
        Highlight{.rect = {70, 90, 150, 24}},
        Highlight{{440, 60, 120, 30}, std::string("green")},
        Callout{{80, 80, 100, 50}, "Sign-in button", std::nullopt, std::nullopt},
        Callout{{470, 150, 60, 40},
                "Left side callout with a longer text that wraps",
                CalloutSide::Left,
                std::string("blue")},
        Arrow{{600, 380}, {480, 320}, std::string("arrow label"), std::nullopt, std::nullopt},
        Arrow{{300, 40}, {380, 90}, std::nullopt, std::string("purple"), 3.0f},
        Box{{260, 200, 90, 60}, std::string("box"), std::nullopt, std::nullopt},
        Box{{560, 20, -60, 40}, std::nullopt, std::string("#00ff7f"), 0.5f},
        Ellipse{{380, 220, 100, 60}, std::string("orange"), 2.0f},
        Text{20, 20, "Plain text mark", std::nullopt, std::nullopt},
        Text{20, 250, "Big", std::string("yellow"), 2.5f},
        Line{{20, 380}, {200, 280}, std::nullopt, 1.5f},
        Pen{{{300, 300}, {310, 320}, {330, 310}, {350, 340}, {380, 330}}, std::string("pink"), std::nullopt},
        Pen{{{600, 250}}, std::string("black"), 3.0f},
        Step{40, 200, std::nullopt, std::nullopt, std::nullopt},
        Step{80, 200, std::nullopt, std::string("blue"), 1.5f},
        Step{130, 200, 12, std::string("white"), std::nullopt},
        Step{180, 200, std::nullopt, std::string("yellow"), 0.5f},
    };
    expect_and_save(img, marks, 640, "every_mark.png");
    // The same marks sized for a screenshot eight times larger: thicker strokes, bigger labels.
    expect_and_save(img, marks, 5120, "every_mark_big_reference.png");
    // Automatic colours on dark and light grounds.
    std::vector<Annotation> autos;
    // Four groups, at x 40 and 360 and y 40 and 320. The farthest parts, the step at x 600 and the
    // arrow's tail at y 380, still lie inside 640 × 400.
    for (float x : {40.f, 360.f})
        for (float y : {40.f, 320.f}) {
            // The text "auto" and a colour left out, as in the next two marks, both select the
            // automatic colour.
            autos.push_back(Box{.rect = {x, y, 160, 40}, .label = std::string("auto"), .color = std::string("auto")});
            autos.push_back(Arrow{.from = {x + 200, y + 60}, .to = {x + 170, y + 20}});
            autos.push_back(Step{.x = x + 240, .y = y + 10});
        }
    Image ground = test::photo_fixture(640, 400, 7);
    expect_and_save(ground, autos, 640, "automatic_colours.png");
}

TEST(GalleryTest, CalloutSides) {
    const Image img = test::photo_fixture(500, 360, 3);
    std::vector<Annotation> marks;
    const CalloutSide sides[] = {CalloutSide::Left, CalloutSide::Right, CalloutSide::Top, CalloutSide::Bottom};
    const char* names[] = {"left", "right", "top", "bottom"};
    // The index gives a 2 × 2 grid: i = 3 puts its target at (270, 200). The order of names must
    // match that of sides, or a label would name the wrong side.
    for (int i = 0; i < 4; ++i)
        marks.push_back(
            Callout{{180.f + (i % 2) * 90, 110.f + (i / 2) * 90, 50, 40}, names[i], sides[i], std::nullopt});
    expect_and_save(img, marks, 500, "callout_sides.png");
}

TEST(GalleryTest, LabelsInOtherScripts) {
    const Image img = test::photo_fixture(520, 300, 5);
    // Missing glyphs would not fail this test, because the label's box alone changes the picture.
    // The callout mixes Latin, Cyrillic and an ideograph in one label.
    const std::vector<Annotation> marks = {
        Text{20, 20, "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", std::nullopt, 1.5f},
        Text{20, 90, "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", std::string("blue"), 1.5f},
        Text{20, 160, "\u65E5\u672C\u8A9E\u306E\u6587\u5B57", std::string("yellow"), 1.5f},
        Callout{{300, 200, 80, 50}, "Ünïcödé ąęł Ж 字", std::nullopt, std::nullopt},
    };
    expect_and_save(img, marks, 520, "labels_in_other_scripts.png");
}

}  // namespace
}  // namespace veltrane
