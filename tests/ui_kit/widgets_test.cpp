#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "ui_kit/headless.h"
#include "ui_kit/xsettings_blob.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/widgets.h"

namespace veltrane::ui {
namespace {

using testing::Headless;
using testing::XSettingsBlob;

}  // namespace
}  // namespace veltrane::ui

// Has to be in the global namespace, where ImVec2 lives: EXPECT_EQ compares inside googletest's
// templates, which find the operator through the argument's namespace. The comparison is exact, so
// computed positions use EXPECT_NEAR instead.
inline bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
// Found the same way, so that a failed check prints coordinates and not raw bytes.
inline std::ostream& operator<<(std::ostream& o, const ImVec2& v) { return o << '(' << v.x << ", " << v.y << ')'; }

namespace veltrane::ui {
namespace {

ImVec2 centre(const Response& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

// Measures with an explicit font and size, not with ImGui's current font. FLT_MAX and 0 turn off
// the width limit and wrapping, so this is the full width of one line.
float text_width(FontFamily family, float size, const char* text) {
    return font(family, size)->CalcTextSizeA(size, FLT_MAX, 0, text).x;
}

// Runs a press frame and a release frame over the widget that `draw` returns; gives the
// response of the release frame.
Response click(Headless& h, const std::function<Response()>& draw) {
    Response first;
    // A frame without pointer input comes first, only to learn where the widget lies. The later
    // frames aim at that spot, so `draw` must place the widget at the same position each time.
    h.frame([&] { first = draw(); });
    Response r;
    h.frame([&] { r = draw(); }, centre(first), true);
    // Overwrites the press frame's response. ImGui buttons by default report a click on release,
    // with the pointer still over them.
    h.frame([&] { r = draw(); }, centre(first), false);
    return r;
}

TEST(Widgets, SizesFollowTheirContent) {
    Headless h;
    Response plain, with_icon, button, swatch, spin, pill_centre, pill_corner, detail, sw;
    bool on = false;
    h.frame([] {});  // bakes the sizes the widgets ask for
    for (int pass = 0; pass < 2; ++pass) {
        h.frame([&] {
            plain = menu_row(IconKind::NoIcon, "Start", true, "");
            with_icon = menu_row(IconKind::Copy, "Start", false, "");
            button = icon_button(IconKind::Pen, false, true, "Pen  (P)", 36);
            swatch = colour_swatch(ImVec4(1, 0, 0, 1), false, false, "Red");
            spin = spinner(18);
            detail = detail_row(IconKind::Copy, "Copy", "Ctrl+C");
            sw = toggle_switch(on);
            pill_centre = hint_pill(ImGui::GetWindowDrawList(), {HAlign::Centre, VAlign::Centre}, "Copied", nullptr,
                                    ImVec2(400, 300));
            pill_corner = hint_pill(ImGui::GetWindowDrawList(), {HAlign::Right, VAlign::Bottom}, "Copied", nullptr,
                                    ImVec2(400, 300));
        });
    }
    const float label = text_width(FontFamily::Medium, 13.0f, "Start");
    // The row is its label plus 26 of fixed space; 0.51 allows for rounding to a whole pixel.
    EXPECT_NEAR(plain.size().x, label + 26, 0.51f);
    EXPECT_FLOAT_EQ(with_icon.size().x - plain.size().x, 22);
    EXPECT_FLOAT_EQ(plain.size().y, 32);
    EXPECT_EQ(button.size(), ImVec2(36, 36));
    EXPECT_EQ(swatch.size(), ImVec2(24, 32));
    // The argument sets the height, and the width comes out 2 larger: 18 gives 20 by 18.
    EXPECT_NEAR(spin.size().x, 20, 0.01f);
    EXPECT_FLOAT_EQ(spin.size().y, 18);
    // The row stretches and does not fit its text; 800 is also the right edge that labelled_row
    // reaches in the next test.
    EXPECT_FLOAT_EQ(detail.size().x, 800);
    EXPECT_FLOAT_EQ(detail.size().y, 34);
    EXPECT_EQ(sw.size(), ImVec2(40, 22));

    const ImVec2 text = ImGui::CalcTextSize("Copied");
    EXPECT_NEAR(pill_centre.size().x, text.x + 18, 1.0f);
    EXPECT_NEAR(pill_centre.size().y, text.y + 10, 1.0f);
    // The alignment says which point of the pill sits on the given position: its middle for Centre
    // and Centre, its bottom right corner for Right and Bottom.
    EXPECT_NEAR(centre(pill_centre).x, 400, 1.0f);
    EXPECT_NEAR(centre(pill_centre).y, 300, 1.0f);
    EXPECT_NEAR(pill_corner.max.x, 400, 0.51f);
    EXPECT_NEAR(pill_corner.max.y, 300, 0.51f);
}

TEST(Widgets, SeparatorsDividerAndRowsTakeTheirSpace) {
    Headless h;
    ImVec2 before_max, after_min, vsep, hsep;
    Response row_switch;
    bool flag = true;
    h.frame([&] {
        ImGui::Dummy(ImVec2(10, 10));
        // GetItemRectMax describes the last item submitted, so this has to be read before
        // divider() draws. The two dummies act as rulers, and the gap between them includes any
        // item spacing.
        before_max = ImGui::GetItemRectMax();
        divider();
        ImGui::Dummy(ImVec2(10, 10));
        after_min = ImGui::GetItemRectMin();
        // The flag swaps the long side: true gives 9 by 32 for use between items in a row, false
        // gives 22 by 9.
        toolbar_separator(true);
        vsep = ImGui::GetItemRectSize();
        toolbar_separator(false);
        hsep = ImGui::GetItemRectSize();
        row_switch = labelled_row("Copy link", "After an upload", flag);
    });
    EXPECT_FLOAT_EQ(after_min.y - before_max.y, 21);  // 10, the line, 10
    EXPECT_EQ(vsep, ImVec2(9, 32));
    EXPECT_EQ(hsep, ImVec2(22, 9));
    EXPECT_FLOAT_EQ(row_switch.max.x, 800);  // the switch sits at the right edge
}

TEST(Widgets, ClicksActivateOnlyEnabledWidgets) {
    Headless h;
    bool on = false;
    const Response row = click(h, [] { return menu_row(IconKind::NoIcon, "Start", true, "Enter"); });
    EXPECT_TRUE(row.clicked);
    const Response enabled = click(h, [] { return icon_button(IconKind::Pen, false, true, "Pen", 32); });
    EXPECT_TRUE(enabled.clicked);
    const Response disabled = click(h, [] { return icon_button(IconKind::Pen, false, false, "Pen", 32); });
    EXPECT_FALSE(disabled.clicked);
    // Disabling blocks the click but not the hover; the pointer input is the same as for the
    // enabled button.
    EXPECT_TRUE(disabled.hovered);

    // The switch is drawn three times with the same variable and must flip exactly once. A flip on
    // both press and release would bring `on` back to false.
    const Response flipped = click(h, [&] { return toggle_switch(on); });
    EXPECT_TRUE(flipped.clicked);
    EXPECT_TRUE(flipped.changed);
    EXPECT_TRUE(on);
    // A frame without a click leaves it alone.
    Response idle;
    h.frame([&] { idle = toggle_switch(on); });
    EXPECT_FALSE(idle.changed);
    EXPECT_TRUE(on);
}

TEST(Widgets, SwatchRingsShowOnVeryLightAndVeryDarkColours) {
    struct Case {
        ImVec4 colour;
        bool dark_ring, light_ring;
    };
    const Case cases[] = {
        {ImVec4(1, 1, 1, 1), true, false},
        {ImVec4(0, 0, 0, 1), false, true},
        {ImVec4(128 / 255.f, 128 / 255.f, 128 / 255.f, 1), false, false},
    };
    Headless h;
    for (const Case& c : cases) {
        h.frame([&] { colour_swatch(c.colour, false, false, "colour"); });
        bool dark = false, light = false;
        // Looks for the rings by their exact vertex colours. The swatch's own fill has alpha 255,
        // so a black or white fill can't be mistaken for a ring with alpha 80 or 60.
        for (const ImDrawVert& v : h.draw_list()->VtxBuffer) {
            if (v.col == IM_COL32(0, 0, 0, 80)) dark = true;
            if (v.col == IM_COL32(255, 255, 255, 60)) light = true;
        }
        EXPECT_EQ(dark, c.dark_ring) << c.colour.x;
        EXPECT_EQ(light, c.light_ring) << c.colour.x;
    }
}

TEST(Widgets, ArcPointsTraceHalfCircles) {
    // Both ends count, so 0 to 24 gives 25 points and index 12 is the middle of the half circle.
    // Side 1 runs from bottom to top through the right, side -1 from top to bottom through the
    // left, so the two halves join into a circle. A start past the end gives no points.
    const auto right = arc_points(ImVec2(0, 0), 10, 1, 0, 24);
    ASSERT_EQ(right.size(), 25u);
    EXPECT_NEAR(right.front().x, 0, 1e-4);
    EXPECT_NEAR(right.front().y, 10, 1e-4);  // bottom (y grows downwards)
    EXPECT_NEAR(right[12].x, 10, 1e-4);      // rightmost
    EXPECT_NEAR(right.back().y, -10, 1e-4);  // top
    const auto left = arc_points(ImVec2(0, 0), 10, -1, 0, 24);
    EXPECT_NEAR(left.front().y, -10, 1e-4);  // from the top
    EXPECT_NEAR(left[12].x, -10, 1e-4);
    EXPECT_NEAR(left.back().y, 10, 1e-4);
    EXPECT_TRUE(arc_points(ImVec2(0, 0), 10, 1, 5, 4).empty());
}

TEST(Widgets, SpinnerBlinksAndLooks) {
    struct Case {
        double p;  // fraction of the 3.2 s cycle
        float eye, gaze_x, gaze_y;
    };
    // The gaze goes left, back, right and then up, as negative y is up. At 0.655 × 3.2 = 2.096 s
    // two movements overlap: the eye is nearly shut at 0.1 while the gaze is still 0.129 short of
    // the centre.
    const Case cases[] = {
        {0.00, 1.0f, 0, 0}, {0.20, 1.0f, -4, 0}, {0.29, 1.0f, 0, 0}, {0.40, 1.0f, 4, 0},
        {0.58, 1.0f, 0, -3}, {0.655, 0.1f, 0, -0.129f}, {0.70, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const SpinnerPose pose = spinner_pose(c.p * 3.2);
        EXPECT_NEAR(pose.eye_open, c.eye, 1e-3) << c.p;
        EXPECT_NEAR(pose.gaze.x, c.gaze_x, 1e-2) << c.p;
        EXPECT_NEAR(pose.gaze.y, c.gaze_y, 1e-2) << c.p;
    }
    // The bounce has its own period, so it does not line up with the 3.2 s cycle of eye and gaze.
    EXPECT_NEAR(spinner_pose(0.35).bounce, 1.0f, 1e-5);  // half of the 0.7 s bounce
}

TEST(Fonts, SymbolsComeFromTheFallbackAndNewSizesAreBakedBeforeTheNextFrame) {
    Headless h;
    ImFont* body = font(FontFamily::Regular, BODY_SIZE);
    // The NoFallback lookup returns null for a missing glyph. FindGlyph would return the font's
    // replacement glyph and hide the gap.
    for (ImWchar c : {ImWchar('A'), ImWchar(0x2318), ImWchar(0x21E7), ImWchar(0x2325), ImWchar(0x2303),
                      ImWchar(0x2713), ImWchar(0x25CF), ImWchar(0x26A0), ImWchar(0x2190), ImWchar(0x2212)})
        EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;

    ImFont* during = nullptr;
    h.frame([&] { during = font(FontFamily::SemiBold, 24.0f); });
    EXPECT_NE(during, nullptr);  // a stand-in while the size is baked
    ImFont* after = font(FontFamily::SemiBold, 24.0f);
    EXPECT_FLOAT_EQ(after->FontSize, 24.0f);
    EXPECT_FALSE(fonts_pending());
    // Asking again returns the same pointer, so a size that is ready is not baked twice.
    EXPECT_EQ(font(FontFamily::SemiBold, 24.0f), after);
}

TEST(Fonts, AWindowStartsWithItsOwnListOrTheCommonSizes) {
    const PrebakedFonts own = prebake_fonts(std::vector<std::pair<FontFamily, float>>{
        {FontFamily::SemiBold, 16.0f}, {FontFamily::Regular, 12.5f}, {FontFamily::SemiBold, 16.0f}});
    const PrebakedFonts common = prebake_fonts();
    ASSERT_EQ(own.fonts.size(), 2u);  // a size listed twice is baked once
    EXPECT_GT(common.fonts.size(), own.fonts.size());
    // A context given an atlas does not own it, which is why the test deletes both atlases itself
    // at the end.
    ImGuiContext* ctx = ImGui::CreateContext(own.atlas);
    adopt_fonts(own);
    ImFont* title = font(FontFamily::SemiBold, 16.0f);
    // The baked list keeps the order of the request, so entry 0 is SemiBold 16. The equal pointer
    // shows that font() hands out the adopted font and makes no new one.
    EXPECT_EQ(title, std::get<2>(own.fonts[0]));
    EXPECT_FLOAT_EQ(title->FontSize, 16.0f);
    EXPECT_NE(title->FindGlyphNoFallback(0x2318), nullptr);  // the merged symbols are there too
    EXPECT_FALSE(fonts_pending());
    // Runs while the context and the atlas still exist, before either is destroyed.
    forget_fonts();
    ImGui::DestroyContext(ctx);
    for (const PrebakedFonts* f : {&own, &common}) {
        // Takes the atlas as its argument, so it must come before the delete.
        release_font_data(f->atlas);
        IM_DELETE(f->atlas);
    }
}

TEST(Fonts, FamilyListPutsTheNameFirst) {
    // The fallbacks follow the name in the order given; with none, the name stands alone.
    EXPECT_EQ(font_family_list("dm-500", {"a", "b"}), (std::vector<std::string>{"dm-500", "a", "b"}));
    EXPECT_EQ(font_family_list("dm-400", {}), (std::vector<std::string>{"dm-400"}));
}

// ---- Icons -------------------------------------------------------------------------------------

struct Bounds {
    // Starts inside out so that the first vertex sets both corners. With no visible vertex it
    // stays that way and would pass any "inside the rectangle" check, so callers need `vertices`
    // to notice an empty drawing.
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
    int vertices = 0;
};

Bounds paint(IconKind kind, ImVec2 mn, ImVec2 mx, ImU32 colour) {
    Headless h;
    Bounds b;
    std::vector<ImDrawVert> painted;
    h.frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // An index and not a pointer, because the vertex buffer may move as it grows. Only what
        // paint_icon adds after this point is copied.
        const int before = dl->VtxBuffer.Size;
        paint_icon(dl, mn, mx, kind, colour);
        painted.assign(dl->VtxBuffer.begin() + before, dl->VtxBuffer.end());
    });
    for (const ImDrawVert& v : painted) {
        // The fringe lies outside the shape and would widen the bounds. Skipping alpha 0 also
        // means that an icon painted in a fully transparent colour counts no vertices.
        if (((v.col >> IM_COL32_A_SHIFT) & 0xFF) == 0) continue;  // anti-aliasing fringe
        b.min.x = std::min(b.min.x, v.pos.x), b.min.y = std::min(b.min.y, v.pos.y);
        b.max.x = std::max(b.max.x, v.pos.x), b.max.y = std::max(b.max.y, v.pos.y);
        ++b.vertices;
    }
    return b;
}

TEST(Icons, EveryKindDrawsInsideItsRectangle) {
    // Away from the origin, so that an icon ignoring the rectangle's position lands outside it.
    const ImVec2 mn(100, 100), mx(132, 132);
    for (int k = 0; k < int(ICON_KIND_COUNT); ++k) {
        const Bounds b = paint(static_cast<IconKind>(k), mn, mx, IM_COL32(20, 20, 20, 255));
        EXPECT_GT(b.vertices, 0) << k;
            EXPECT_GE(b.min.x, mn.x - 1.0f) << k;
        EXPECT_GE(b.min.y, mn.y - 1.0f) << k;
        EXPECT_LE(b.max.x, mx.x + 1.0f) << k;
        EXPECT_LE(b.max.y, mx.y + 1.0f) << k;
        // Each part of an icon must take its alpha from the colour passed in; a part with a fixed
        // colour would still show here.
        EXPECT_EQ(paint(static_cast<IconKind>(k), mn, mx, IM_COL32(20, 20, 20, 0)).vertices, 0) << k;
    }
}

TEST(Icons, UndoHeadKeepsItsSizeInPointsAndShapesStretch) {
    // The head reaches 3.5 points left of the arc's start at 0.22 of the width, at any size.
    for (float side : {16.0f, 32.0f}) {
        // Two sizes are needed to tell a fixed head from a scaled one. The left edge is 0.22 × 16
        // - 3.5 = 0.02 and 0.22 × 32 - 3.5 = 3.54; a head that shrank with the icon would miss the
        // first by 1.75.
        const Bounds b = paint(IconKind::Undo, ImVec2(0, 0), ImVec2(side, side), IM_COL32(0, 0, 0, 255));
        EXPECT_NEAR(b.min.x, 0.22f * side - 3.5f, 0.35f) << side;
        const Bounds r = paint(IconKind::Redo, ImVec2(0, 0), ImVec2(side, side), IM_COL32(0, 0, 0, 255));
        EXPECT_NEAR(r.max.x, 0.78f * side + 3.5f, 0.35f) << side;
    }
    // A wide rectangle stretches the ellipse: radii 0.40 × width and 0.30 × height.
    const Bounds e = paint(IconKind::Ellipse, ImVec2(0, 0), ImVec2(100, 20), IM_COL32(0, 0, 0, 255));
    // Twice the radii is 80 by 12, and the stroke adds the same 0.6 to both, so it does not
    // stretch with the shape.
    EXPECT_NEAR(e.max.x - e.min.x, 80.6f, 0.3f);  // plus the stroke's opaque core
    EXPECT_NEAR(e.max.y - e.min.y, 12.6f, 0.3f);
}

// ---- Theme rule --------------------------------------------------------------------------------

TEST(Theme, ChoiceFromEnvironmentThenSettings) {
    using O = std::optional<std::string_view>;
    struct Case {
        O env, stored;
        ThemeChoice want;
    };
    // A set environment value decides alone: "sepia" gives System and does not fall back to the
    // stored "light". Case is ignored but spaces are not trimmed, so " dark" matches nothing.
    const Case cases[] = {
        {"DARK", "light", ThemeChoice::Dark},      {"Light", O{}, ThemeChoice::Light},
        {"sepia", "light", ThemeChoice::System},   {"", "light", ThemeChoice::System},
        {" dark", "light", ThemeChoice::System},   {O{}, "Light", ThemeChoice::Light},
        {O{}, " light", ThemeChoice::System},      {O{}, "dark", ThemeChoice::Dark},
        {O{}, "system", ThemeChoice::System},      {O{}, O{}, ThemeChoice::System},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme_choice(c.env, c.stored), c.want)
            << (c.env ? *c.env : "(unset)") << " / " << (c.stored ? *c.stored : "(unreadable)");
}

TEST(Theme, SystemAppearanceFromXSettings) {
    struct Case {
        const char* name;
        XSettingsBlob blob;
        SystemAppearance want;
    };
    std::vector<Case> cases;
    for (bool msb : {false, true}) {
        XSettingsBlob b;
        b.msb = msb;
        // Each case builds on its own copy, which shares only the byte order, so entries added for
        // one can't turn up in another.
        XSettingsBlob dark = b, light = b, prefer = b, none = b;
        // The colour entry comes first, so the reader has to step over a setting of another type
        // and length to reach the theme name.
        cases.push_back({"dark theme name", dark.colour("Gtk/Colour").string("Net/ThemeName", "Adwaita-Dark"),
                         SystemAppearance::Dark});
        cases.push_back({"light theme name", light.integer("Net/DoubleClickTime", 400).string("Net/ThemeName", "Adwaita"),
                         SystemAppearance::Light});
        // The preference outweighs a light theme name and comes after it, so reading can't stop at
        // the name.
        cases.push_back({"prefers dark", prefer.string("Net/ThemeName", "Adwaita").integer("Gtk/ApplicationPreferDarkTheme", 1),
                         SystemAppearance::Dark});
        cases.push_back({"nothing about themes", none.integer("Net/DoubleClickTime", 400), SystemAppearance::NotReported});
    }
    for (const Case& c : cases) {
        const auto bytes = c.blob.bytes();
        EXPECT_EQ(appearance_from_xsettings(bytes.data(), bytes.size()), c.want) << c.name << " msb=" << c.blob.msb;
        // A property cut short never reads past its end.
        for (std::size_t n = 0; n < bytes.size(); ++n) (void)appearance_from_xsettings(bytes.data(), n);
    }
    // Null with length 0 is accepted input and means that nothing was reported, which is kept
    // apart from Light.
    EXPECT_EQ(appearance_from_xsettings(nullptr, 0), SystemAppearance::NotReported);
}

TEST(Theme, ApplyThemeSetsTheFlagAndPalette) {
    Headless h;
    // Changes both the LIGHT_THEME flag and the style of the current ImGui context, so a context
    // must exist first. text_colour() and muted_text() take no theme argument and follow the
    // latest call.
    apply_theme(false);
    EXPECT_FALSE(LIGHT_THEME);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), rgb(0x161619));
    EXPECT_EQ(text_colour(), rgb(0xF4F4F5));
    apply_theme(true);
    EXPECT_TRUE(LIGHT_THEME);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), rgb(0xFFFFFF));
    EXPECT_EQ(muted_text(), rgb(0x71717A));
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing, ImVec2(6, 6));
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, 8);
}

}  // namespace
}  // namespace veltrane::ui
