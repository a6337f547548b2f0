// Characters DM Sans lacks, drawn in a headless frame: the next atlas build holds just those glyphs,
// in each font that drew them, at that font's em size and on its baseline.
#include <gtest/gtest.h>

#include <cmath>

#include "headless.h"
#include "ui_kit/font_fallback.h"
#include "ui_kit/theme.h"

namespace veltrane::ui {
namespace {

TEST(FallbackGlyphs, OnlyTheDrawnCharactersJoinEachWeightAtItsSizeAndBaseline) {
    testing::Headless h;
    // The last as a window at twice the scale bakes its body text.
    const std::pair<FontFamily, float> faces[] = {{FontFamily::Regular, BODY_SIZE},
                                                  {FontFamily::Medium, BUTTON_SIZE},
                                                  {FontFamily::SemiBold, 15.0f},
                                                  {FontFamily::Regular, 2 * BODY_SIZE}};
    auto draw = [&](const char* text) {
        h.frame([&] {
            for (auto [family, size] : faces) {
                FontScope f(family, size);
                ImGui::TextUnformatted(text);
            }
        });
    };
    draw("Hello");  // bakes the sizes
    draw("Hello");
    int before[4];
    for (int i = 0; i < 4; ++i) before[i] = font(faces[i].first, faces[i].second)->Glyphs.Size;

    draw("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x96");  // 日本語 Ж
    EXPECT_FALSE(fonts_pending());
    for (int i = 0; i < 4; ++i) {
        ImFont* f = font(faces[i].first, faces[i].second);
        SCOPED_TRACE(f->FontSize);
        EXPECT_EQ(f->Glyphs.Size, before[i] + 4);  // those four, not the CJK face's thousands
        const ImFontGlyph* sun = f->FindGlyphNoFallback(0x65E5);
        const ImFontGlyph* zhe = f->FindGlyphNoFallback(0x0416);
        const ImFontGlyph* capital = f->FindGlyphNoFallback('H');
        ASSERT_TRUE(sun && zhe && capital);
        EXPECT_FALSE(f->FindGlyphNoFallback(0x4E00));  // 一 was never drawn
        // An ideograph is one em wide: DM Sans's em (its ascender to descender span is 1.302 em,
        // sized in whole pixels).
        const float em = std::floor(f->FontSize) / 1.302f;
        EXPECT_NEAR(sun->AdvanceX, em, 0.75f);
        // Both stand on the font's baseline (the ideograph reaches a little below it).
        EXPECT_NEAR(zhe->Y1, capital->Y1, 1.0f);
        EXPECT_NEAR(sun->Y1, capital->Y1, 2.0f);
    }
    // What no installed font has is looked up once: later frames ask for nothing.
    draw("\xE2\xBF\xA0");  // U+2FE0, unassigned
    draw("\xE2\xBF\xA0");
    EXPECT_FALSE(fonts_pending());
    EXPECT_FALSE(bake_pending_fonts());
    EXPECT_EQ(font(faces[0].first, faces[0].second)->FindGlyphNoFallback(0x2FE0), nullptr);
}

}  // namespace
}  // namespace veltrane::ui
