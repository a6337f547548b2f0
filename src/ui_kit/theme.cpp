/*
 * Turns a family and size into a baked ImGui font, and a theme choice into a full ImGui palette.
 * Fonts go through one registry tied to the current context's atlas: they are baked at once while
 * the atlas is unlocked, and queued during a frame for bake_pending_fonts to add between frames.
 * Its result tells the host whether the atlas texture must be made again. Widget colours are
 * worked out from LIGHT_THEME on every call, while ImGui's own style is rewritten by apply_theme.
 * Before an atlas is destroyed, release_font_data must take back its pointers to the embedded font
 * bytes.
 */
#include "ui_kit/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>

#include <imgui_freetype.h>

#include "fonts/fonts.h"
#include "base/text.h"
#include "ui_kit/font_fallback.h"
#include "ui_kit/xsettings.h"

namespace veltrane::ui {

const unsigned char* dejavu_sans_data(std::size_t& size);  // font_data.cpp

// Dark and not following until apply_theme_choice runs; colours asked for earlier come out dark.
bool LIGHT_THEME = false;
bool FOLLOW_SYSTEM_THEME = false;

// ---- Colours -----------------------------------------------------------------------------------

ImU32 with_opacity(ImU32 colour, float opacity) {
    // The clamp keeps the product within 0..255, so it cannot spill into the colour bits. Alpha 22
    // at opacity 0.5 gives 11.
    const float a = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(opacity, 0.0f, 1.0f);
    return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::lround(a)) << IM_COL32_A_SHIFT);
}

// These read LIGHT_THEME at the call, so a colour stored across a theme switch keeps the old
// palette's value.
ImU32 text_colour() { return themed(rgb(0x18181B), rgb(0xF4F4F5)); }
ImU32 muted_text() { return themed(rgb(0x71717A), rgb(0xA1A1AA)); }
ImU32 link_colour() { return themed(rgb(0xE11D48), rgb(0xF47282)); }
// Nearly transparent black or white (14 of 255 is about 5%), so the wash tints whatever surface
// lies below it instead of replacing it.
ImU32 hover_wash() { return themed(rgb(0x000000, 14), rgb(0xFFFFFF, 16)); }
ImU32 hairline() { return themed(rgb(0xE4E4E7), rgb(0x27272A)); }
ImU32 floating_surface() { return themed(rgb(0xFFFFFF), rgb(0x161619)); }
ImU32 floating_border() { return themed(rgb(0x000000, 22), rgb(0xFFFFFF, 18)); }
ImU32 window_fill() { return themed(rgb(0xFFFFFF), rgb(0x161619)); }
ImU32 canvas_fill() { return themed(rgb(0xF4F4F5), rgb(0x0E0E10)); }

// ---- Fonts -------------------------------------------------------------------------------------

namespace {

// The code points of the DM Sans subset, and the symbols merged in from DejaVu Sans. The build keeps
// only kSymbolRanges' glyphs of DejaVu Sans (subset_font.cmake reads the pairs below).
const ImWchar kDmSansRanges[] = {
    0x000D, 0x000D, 0x0020, 0x007E, 0x00A0, 0x00FF, 0x0102, 0x0102, 0x0131, 0x0131, 0x0152, 0x0153,
    0x02C6, 0x02C6, 0x02DA, 0x02DA, 0x02DC, 0x02DC, 0x0300, 0x0301, 0x0303, 0x0304, 0x0308, 0x0308,
    0x2013, 0x2014, 0x2018, 0x201A, 0x201C, 0x201E, 0x2022, 0x2022, 0x2026, 0x2026, 0x2039, 0x203A,
    0x2044, 0x2044, 0x20AC, 0x20AC, 0x2122, 0x2122, 0x2191, 0x2191, 0x2193, 0x2193, 0x2212, 0x2212,
    0x2215, 0x2215, 0,
};
// Inclusive first/last pairs, ended by 0. ImGui keeps the pointer and not a copy, so the array
// must live as long as the atlas that uses it.
const ImWchar kSymbolRanges[] = {
    0x2190, 0x2199,  // arrows
    0x21A9, 0x21AA,  // ↩ ↪
    0x21B5, 0x21B5,  // ↵
    0x21E4, 0x21E7,  // tab arrows, white arrows
    0x2303, 0x2303,  // up arrowhead
    0x2318, 0x2318,  // place of interest sign
    0x2325, 0x2325,  // option key
    0x232B, 0x232B,  // ⌫
    0x238B, 0x238B,  // ⎋
    0x23CE, 0x23CE,  // ⏎
    0x25CF, 0x25CF,  // ●
    0x26A0, 0x26A0,  // ⚠
    0x2713, 0x2713,  // ✓
    0x2715, 0x2715,  // ✕
    0,
};

struct FontKey {
    FontFamily family;
    int tenths;
    auto operator<=>(const FontKey&) const = default;
};

// The font pointers belong to the atlas, so baked and pending mean nothing for another one and are
// replaced together with it.
struct FontRegistry {
    ImFontAtlas* atlas = nullptr;  // the atlas the fonts below belong to
    std::map<FontKey, ImFont*> baked;
    std::vector<FontKey> pending;
    bool dirty = false;  // fonts added since the atlas texture was last made
};

// Every access goes through here. When the current context's atlas is not the recorded one, or
// there is no context, the whole registry is reset, so a font of a former atlas is never handed
// out.
FontRegistry& registry() {
    static FontRegistry r;
    ImFontAtlas* current = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().Fonts : nullptr;
    if (r.atlas != current) r = FontRegistry{current, {}, {}, false};
    return r;
}

// Sizes are held to 4..200 points, giving keys from 40 to 2000. Requests that round to the same
// tenth share one font: 13.52 and 13.5 both give 135.
int tenths(float size) { return static_cast<int>(std::lround(std::clamp(size, 4.0f, 200.0f) * 10.0f)); }

// The builder and its flags take effect when the texture is built, so they must be set before
// that. The height flag lets the texture end where the glyphs do instead of growing to the next
// power of two.
void configure_atlas(ImFontAtlas* atlas) {
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    atlas->TexDesiredWidth = 1024;
}

// Baked at the size times the desktop's scale (sharp text on the window's pixels); the host's
// FontGlobalScale draws it back at its size in points.
ImFont* add_font(ImFontAtlas* atlas, FontKey key) {
    // At 2 pixels per point, key 135 is baked 27 pixels high.
    const float size = static_cast<float>(key.tenths) / 10.0f * pixels_per_point();
    // Monospace is ImGui's built-in font. It gets no merged symbols, and its data is ImGui's own,
    // so release_font_data leaves it alone.
    if (key.family == FontFamily::Monospace) {
        ImFontConfig cfg;
        cfg.SizePixels = size;
        return atlas->AddFontDefault(&cfg);
    }
    const FontFace face = key.family == FontFamily::Medium     ? FontFace::Medium
                          : key.family == FontFamily::SemiBold ? FontFace::SemiBold
                                                               : FontFace::Regular;
    const auto bytes = font_bytes(face);
    // "Owned" so the atlas does not copy the bytes for each font; release_font_data takes them
    // back before the atlas is destroyed.
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = true;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                            size, &cfg, kDmSansRanges);
    std::size_t dv_size = 0;
    const unsigned char* dv = dejavu_sans_data(dv_size);
    ImFontConfig merge;
    merge.FontDataOwnedByAtlas = true;
    // Merging adds to the font added last, so this call must directly follow the one above. Glyphs
    // already present win: the arrows U+2191 and U+2193 are in both range lists and come from DM
    // Sans.
    merge.MergeMode = true;
    merge.OversampleH = 1;
    merge.OversampleV = 1;
    atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(dv), static_cast<int>(dv_size), size, &merge,
                                kSymbolRanges);
    return f;
}

}  // namespace

// Nothing is deduplicated: a name that is also among the fallbacks appears twice.
std::vector<std::string> font_family_list(std::string name, const std::vector<std::string>& fallbacks) {
    std::vector<std::string> out;
    out.reserve(fallbacks.size() + 1);
    out.push_back(std::move(name));
    out.insert(out.end(), fallbacks.begin(), fallbacks.end());
    return out;
}

ImFont* font(FontFamily family, float size) {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    FontRegistry& r = registry();
    const FontKey key{family, tenths(size)};
    if (auto it = r.baked.find(key); it != r.baked.end()) return it->second;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // ImGui locks the atlas while a frame is being built, and adding a font then is an error.
    // Outside a frame the font is added here, and dirty reports it through the next
    // bake_pending_fonts.
    if (!atlas->Locked) {
        ImFont* f = add_font(atlas, key);
        r.baked.emplace(key, f);
        r.dirty = true;
        return f;
    }
    // A widget asks for its font again on every draw, so the key is queued only once.
    if (std::find(r.pending.begin(), r.pending.end(), key) == r.pending.end()) r.pending.push_back(key);
    // Until the next frame: the nearest baked size of the family, else any font.
    ImFont* best = nullptr;
    // Larger than any possible distance, as keys differ by 1960 at most. The map runs from small
    // to large and the test is strict, so a tie goes to the smaller size: with 12.0 and 13.0
    // baked, 12.5 is shown in 12.0.
    int best_d = 1 << 30;
    for (const auto& [k, f] : r.baked) {
        if (k.family != family) continue;
        const int d = std::abs(k.tenths - key.tenths);
        if (d < best_d) best_d = d, best = f;
    }
    // The queued size is only seen in a later frame, and without this request an idle window might
    // not draw one.
    if (Host* h = current_host()) h->request_frame();
    return best != nullptr ? best : ImGui::GetFont();
}

// Finds the family by the font's address in the registry. A font that is not registered counts as
// 400, as do Regular and Monospace.
int font_weight(const ImFont* font) {
    for (const auto& [key, f] : registry().baked)
        if (f == font) return key.family == FontFamily::Medium ? 500 : key.family == FontFamily::SemiBold ? 600 : 400;
    return 400;
}

// An atlas frees the data of every font config it owns, but the embedded bytes were never
// allocated by ImGui. Clearing pointer and flag prevents that free. The atlas cannot be built
// again afterwards, so this belongs right before its destruction.
void release_font_data(ImFontAtlas* atlas) {
    if (atlas == nullptr) return;
    release_fallback_data(atlas);
    std::size_t dv_size = 0;
    const void* ours[] = {font_bytes(FontFace::Regular).data(), font_bytes(FontFace::Medium).data(),
                          font_bytes(FontFace::SemiBold).data(), dejavu_sans_data(dv_size)};
    for (ImFontConfig& cfg : atlas->ConfigData) {
        // Matched by address: data that ImGui allocated itself, such as the built-in font's, is
        // skipped and still freed by the atlas.
        if (std::find(std::begin(ours), std::end(ours), cfg.FontData) == std::end(ours)) continue;
        cfg.FontData = nullptr;
        cfg.FontDataOwnedByAtlas = false;
    }
}

// Must run while the context is still current, because the atlas is reached through it. The
// registry is emptied as well, so no pointer into the dying atlas remains.
void forget_fonts() {
    if (ImGui::GetCurrentContext() != nullptr) release_font_data(ImGui::GetIO().Fonts);
    forget_fallback_glyphs();
    FontRegistry& r = registry();
    r = FontRegistry{};
}

// Touches neither the registry nor a context; the fonts are only listed in the result, in order,
// for adopt_fonts. An unset list means kCommon, whereas an empty one adds no fonts and leaves
// ImGui to supply its default when it builds.
PrebakedFonts prebake_fonts(const std::optional<std::vector<std::pair<FontFamily, float>>>& fonts) {
    static constexpr std::pair<FontFamily, float> kCommon[] = {
        {FontFamily::Regular, BODY_SIZE}, {FontFamily::Regular, 11.5f},  {FontFamily::Regular, 12.0f},
        {FontFamily::Regular, 12.5f},     {FontFamily::Regular, 13.0f},  {FontFamily::Regular, 14.0f},
        {FontFamily::Medium, BUTTON_SIZE}, {FontFamily::Medium, 12.0f},  {FontFamily::Medium, 12.5f},
        {FontFamily::Medium, 13.5f},      {FontFamily::Medium, 14.0f},   {FontFamily::Medium, 16.0f},
        {FontFamily::SemiBold, 13.5f},    {FontFamily::SemiBold, 15.0f}, {FontFamily::SemiBold, 16.0f},
        {FontFamily::SemiBold, 24.0f},
    };
    PrebakedFonts out;
    out.atlas = IM_NEW(ImFontAtlas)();
    configure_atlas(out.atlas);
    auto add = [&](FontFamily family, float size) {
        const FontKey key{family, tenths(size)};
        // Compared after rounding to tenths, so two requests that share a key are baked once.
        for (const auto& [f, t, _] : out.fonts)
            if (f == static_cast<int>(family) && t == key.tenths) return;
        out.fonts.emplace_back(static_cast<int>(family), key.tenths, add_font(out.atlas, key));
    };
    if (fonts) {
        for (auto [family, size] : *fonts) add(family, size);
    } else {
        for (auto [family, size] : kCommon) add(family, size);
    }
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels is what makes ImGui rasterise the glyphs and build the texture. The
    // pixels stay in the atlas, so the pointer and size are not needed here.
    out.atlas->GetTexDataAsAlpha8(&px, &w, &h);
    return out;
}

// The context that uses this atlas must already be current: registry() then starts empty for it,
// and the entries are filed under the right atlas.
void adopt_fonts(const PrebakedFonts& fonts) {
    FontRegistry& r = registry();  // the current context's atlas is fonts.atlas
    for (auto [family, t, f] : fonts.fonts) r.baked.emplace(FontKey{static_cast<FontFamily>(family), t}, f);
    // The texture was built with these fonts in it, so no rebuild is due.
    r.dirty = false;
    // The first listed font becomes the default, so the order given to prebake_fonts matters.
    if (!fonts.fonts.empty()) ImGui::GetIO().FontDefault = std::get<2>(fonts.fonts.front());
}

bool fonts_pending() {
    return ImGui::GetCurrentContext() != nullptr && (!registry().pending.empty() || fallback_glyphs_pending());
}

// Call it between frames only, since it adds to the atlas, which must be unlocked. It also returns
// true with an empty queue if font() baked something directly since the last call.
bool bake_pending_fonts() {
    if (ImGui::GetCurrentContext() == nullptr) return false;
    FontRegistry& r = registry();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // A queued key may have been baked in the meantime by a font() call outside a frame.
    for (const FontKey& key : r.pending)
        if (!r.baked.contains(key)) r.baked.emplace(key, add_font(atlas, key)), r.dirty = true;
    r.pending.clear();
    // Then the glyphs of other fonts for the characters the last frame lacked.
    if (add_fallback_glyphs(atlas)) r.dirty = true;
    // Reading clears the flag, so a true result is given once and the caller has to act on it.
    const bool dirty = r.dirty;
    r.dirty = false;
    return dirty;
}

// ---- Theme rule --------------------------------------------------------------------------------

ThemeChoice theme_choice(std::optional<std::string_view> env, std::optional<std::string_view> settings_theme) {
    // A set environment value wins even when it names no theme: "blue" there with "dark" in the
    // settings gives System, not Dark.
    std::string choice;
    if (env) choice = ascii_lower(*env);
    else if (settings_theme) choice = ascii_lower(*settings_theme);
    if (choice == "dark") return ThemeChoice::Dark;
    if (choice == "light") return ThemeChoice::Light;
    return ThemeChoice::System;
}

void apply_theme_choice(ThemeChoice choice) {
    switch (choice) {
    case ThemeChoice::Dark:
        FOLLOW_SYSTEM_THEME = false;
        apply_theme(false);
        break;
    case ThemeChoice::Light:
        FOLLOW_SYSTEM_THEME = false;
        apply_theme(true);
        break;
    case ThemeChoice::System:
        FOLLOW_SYSTEM_THEME = true;
        // Anything but a reported light appearance, NotReported included, starts out dark.
        apply_theme(system_appearance() == SystemAppearance::Light);
        break;
    }
}

// With no report the current palette stays, so a settings manager that goes away does not flip a
// light window to dark.
void follow_system_theme() {
    if (!FOLLOW_SYSTEM_THEME) return;
    const SystemAppearance a = system_appearance();
    if (a == SystemAppearance::NotReported) return;
    const bool light = a == SystemAppearance::Light;
    // apply_theme asks for a frame, so applying an unchanged palette here would make every frame
    // cause the next.
    if (light != LIGHT_THEME) apply_theme(light);
}

SystemAppearance system_appearance() { return xsettings_appearance(); }

// ---- Palettes ----------------------------------------------------------------------------------

namespace {

// Splits 0xRRGGBB into ImGui's 0..1 floats: 0xEB3349 becomes about 0.92, 0.20, 0.29.
ImVec4 col(std::uint32_t hex, int alpha = 255) {
    return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(hex & 0xFF) / 255.0f, static_cast<float>(alpha) / 255.0f);
}

}  // namespace

// The flag is set even without a context, so themed() colours switch although there is no ImGui
// style to write to.
void apply_theme(bool light) {
    LIGHT_THEME = light;
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiStyle& s = ImGui::GetStyle();
    // Sizes shared by both palettes.
    s.ItemSpacing = ImVec2(6.0f, 6.0f);
    s.FrameRounding = 8.0f;
    s.GrabRounding = 8.0f;
    s.ChildRounding = 8.0f;
    s.TabRounding = 8.0f;
    s.ScrollbarRounding = 8.0f;
    s.WindowRounding = 6.0f;
    s.PopupRounding = 6.0f;
    s.FrameBorderSize = 1.0f;
    s.PopupBorderSize = 1.0f;
    s.WindowBorderSize = 0.0f;
    s.ChildBorderSize = 1.0f;
    s.FramePadding = ImVec2(8.0f, 5.0f);
    s.WindowPadding = ImVec2(0.0f, 0.0f);
    s.AntiAliasedLines = true;
    s.AntiAliasedFill = true;

    const ImVec4 text = light ? col(0x18181B) : col(0xF4F4F5);
    const ImVec4 fill = light ? col(0xFFFFFF) : col(0x161619);
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = text;
    // The text colour at 60% opacity, so disabled text follows the palette.
    c[ImGuiCol_TextDisabled] = ImVec4(text.x, text.y, text.z, 0.6f);
    c[ImGuiCol_WindowBg] = fill;
    // Fully transparent, so a child region shows the window behind it.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = fill;
    c[ImGuiCol_MenuBarBg] = fill;
    c[ImGuiCol_Border] = light ? col(0xE4E4E7) : col(0x27272A);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    // Frames are a faint veil of black or white over their background. The pressed state has the
    // resting alpha, so only hovering stands out.
    c[ImGuiCol_FrameBg] = light ? col(0x000000, 8) : col(0xFFFFFF, 10);
    c[ImGuiCol_FrameBgHovered] = light ? col(0x000000, 12) : col(0xFFFFFF, 14);
    c[ImGuiCol_FrameBgActive] = light ? col(0x000000, 8) : col(0xFFFFFF, 10);
    c[ImGuiCol_TitleBg] = fill;
    c[ImGuiCol_TitleBgActive] = fill;
    c[ImGuiCol_TitleBgCollapsed] = fill;
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = light ? col(0xBEBEBE) : col(0x3C3C3C);
    c[ImGuiCol_ScrollbarGrabHovered] = light ? col(0xA1A1AA) : col(0x52525B);
    c[ImGuiCol_ScrollbarGrabActive] = light ? col(0x71717A) : col(0x8C8C8C);
    c[ImGuiCol_CheckMark] = light ? col(0x000000) : col(0xFFFFFF);
    c[ImGuiCol_SliderGrab] = light ? col(0x3C3C3C) : col(0xD7D7D7);
    c[ImGuiCol_SliderGrabActive] = col(0xEB3349);
    c[ImGuiCol_Button] = light ? col(0xE6E6E6) : col(0x3C3C3C);
    c[ImGuiCol_ButtonHovered] = light ? col(0xDCDCDC) : col(0x464646);
    c[ImGuiCol_ButtonActive] = light ? col(0xA5A5A5) : col(0x373737);
    c[ImGuiCol_Header] = light ? col(0xE6E6E6) : col(0x323232);
    c[ImGuiCol_HeaderHovered] = light ? col(0xDCDCDC) : col(0x404040);
    c[ImGuiCol_HeaderActive] = light ? col(0xA5A5A5) : col(0x282828);
    c[ImGuiCol_Separator] = light ? col(0xBEBEBE) : col(0x3C3C3C);
    c[ImGuiCol_SeparatorHovered] = light ? col(0xA1A1AA) : col(0x52525B);
    c[ImGuiCol_SeparatorActive] = col(0xEB3349);
    c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
    // Tabs copy the button entries, so these lines must stay below the ones that set them.
    c[ImGuiCol_Tab] = c[ImGuiCol_Button];
    c[ImGuiCol_TabHovered] = c[ImGuiCol_ButtonHovered];
    c[ImGuiCol_TabActive] = c[ImGuiCol_ButtonActive];
    c[ImGuiCol_TabUnfocused] = c[ImGuiCol_Button];
    c[ImGuiCol_TabUnfocusedActive] = c[ImGuiCol_ButtonActive];
    c[ImGuiCol_PlotLines] = text;
    c[ImGuiCol_PlotLinesHovered] = col(0xEB3349);
    c[ImGuiCol_PlotHistogram] = text;
    c[ImGuiCol_PlotHistogramHovered] = col(0xEB3349);
    c[ImGuiCol_TableHeaderBg] = light ? col(0xF8F8F8) : col(0x1B1B1B);
    c[ImGuiCol_TableBorderStrong] = light ? col(0xBEBEBE) : col(0x3C3C3C);
    c[ImGuiCol_TableBorderLight] = light ? col(0xE4E4E7) : col(0x27272A);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = light ? col(0x000000, 5) : col(0xFFFFFF, 5);
    c[ImGuiCol_TextSelectedBg] = col(0xEB3349, 140);
    c[ImGuiCol_DragDropTarget] = col(0xEB3349);
    c[ImGuiCol_NavHighlight] = col(0xEB3349);
    c[ImGuiCol_NavWindowingHighlight] = col(0xEB3349);
    c[ImGuiCol_NavWindowingDimBg] = col(0x000000, 40);
    // Behind a modal the dark palette needs more black (120 against 40) for the dimming to show on
    // surfaces that are already dark.
    c[ImGuiCol_ModalWindowDimBg] = col(0x000000, light ? 40 : 120);
    // The new palette only becomes visible once a frame is drawn.
    if (Host* h = current_host()) h->request_frame();
}

// ---- Window style ------------------------------------------------------------------------------

void setup_window_style(CreationContext& ctx, ThemeChoice theme) {
    // Fonts and style below are reached through the current context, so it has to be set first.
    if (ctx.imgui != nullptr) ImGui::SetCurrentContext(ctx.imgui);
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->Locked) {
        // An atlas that already holds fonts, such as one from prebake_fonts, keeps its
        // configuration.
        if (io.Fonts->Fonts.empty()) configure_atlas(io.Fonts);
        // The default family first, so it is the atlas's default font.
        io.FontDefault = font(FontFamily::Regular, BODY_SIZE);
        font(FontFamily::Medium, BUTTON_SIZE);
        font(FontFamily::Regular, SMALL_SIZE);
    }
    ImGui::GetStyle().ItemSpacing = ImVec2(6.0f, 6.0f);
    apply_theme_choice(theme);
    // Registered for every choice. The hook returns at once while FOLLOW_SYSTEM_THEME is false, so
    // a later switch to System works without registering again.
    ctx.host.add_frame_hook("veltrane-follow-system-theme", [] { follow_system_theme(); });
}

}  // namespace veltrane::ui
