#pragma once
// The one look of every window: fonts by family and size, the light and dark palettes, and the
// rule that picks the theme (VELTRANE_THEME, then the settings' theme, then the system's
// appearance as XSETTINGS reports it). The kit reads neither: the window passes the choice in
// (product_ui/theme_setting.h looks it up).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <imgui.h>

#include "ui_kit/host.h"

namespace veltrane::ui {

// ---- Flags -------------------------------------------------------------------------------------

// True while the light palette is applied. Written only by apply_theme; read by every widget.
extern bool LIGHT_THEME;
// True when the window follows the system appearance ("system" or no explicit choice).
extern bool FOLLOW_SYSTEM_THEME;
inline bool light_theme() { return LIGHT_THEME; }
inline bool follow_system_theme_enabled() { return FOLLOW_SYSTEM_THEME; }

// ---- Style -------------------------------------------------------------------------------------

enum class ThemeChoice { Dark, Light, System };

// Called first by every window creator: fonts, text sizes, spacing, tooltip delay, the theme
// `theme` (as apply_theme_choice), and the per-frame follower of the system appearance
// ("veltrane-follow-system-theme").
void setup_window_style(CreationContext& ctx, ThemeChoice theme);

// Sets LIGHT_THEME, replaces the whole ImGui style with that palette and asks for a frame.
// FOLLOW_SYSTEM_THEME is left alone.
void apply_theme(bool light);
inline void apply_theme(CreationContext&, bool light) { apply_theme(light); }

// The per-frame follower: with FOLLOW_SYSTEM_THEME set, applies the system appearance when it
// differs from LIGHT_THEME. The host runs it at the start of every frame once registered.
void follow_system_theme();

// What the theme rule decides (ThemeChoice, above).
// env: VELTRANE_THEME when set (nullopt when unset or not UTF-8); settings_theme: the stored
// `appearance.theme`, nullopt when the settings cannot be read. The chosen text is lower-cased
// (ASCII only), not trimmed; exactly "dark" or "light" is explicit, anything else is System.
ThemeChoice theme_choice(std::optional<std::string_view> env, std::optional<std::string_view> settings_theme);
// The choice for one stored/picked value ("dark", "Light", "system", ...), as the settings
// window's appearance picker needs it: applies the palette and sets FOLLOW_SYSTEM_THEME.
void apply_theme_choice(ThemeChoice choice);

enum class SystemAppearance { NotReported, Light, Dark };
// The appearance the desktop reports through XSETTINGS (Net/ThemeName, a name holding "dark"
// is dark; Gtk/ApplicationPreferDarkTheme 1 is dark). NotReported without a settings manager.
SystemAppearance system_appearance();
// Parses the _XSETTINGS_SETTINGS property's bytes (exposed for tests).
SystemAppearance appearance_from_xsettings(const unsigned char* data, std::size_t size);

// ---- Colours -----------------------------------------------------------------------------------

constexpr ImU32 rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, alpha);
}
// The colour with its alpha multiplied by `opacity` (0..1).
ImU32 with_opacity(ImU32 colour, float opacity);
// Picks the light or the dark colour from LIGHT_THEME.
inline ImU32 themed(ImU32 light, ImU32 dark) { return LIGHT_THEME ? light : dark; }

namespace colours {
inline constexpr ImU32 ACCENT = rgb(0xEB3349);
inline constexpr ImU32 ACCENT_HOVERED = rgb(0xF4465C);
inline constexpr ImU32 DARK_TEXT = rgb(0x18181B);
inline constexpr ImU32 CHECK_GREEN = rgb(0x22C55E);
}  // namespace colours

// The widget colours of the current theme.
ImU32 text_colour();        // #18181B / #F4F4F5
ImU32 muted_text();         // #71717A / #A1A1AA
ImU32 link_colour();        // #E11D48 / #F47282
ImU32 hover_wash();         // black 14 / white 16
ImU32 hairline();           // #E4E4E7 / #27272A
ImU32 floating_surface();   // #FFFFFF / #161619
ImU32 floating_border();    // black 22 / white 18
ImU32 window_fill();        // #FFFFFF / #161619
ImU32 canvas_fill();        // #F4F4F5 / #0E0E10: behind cards and pictures

// ---- Fonts -------------------------------------------------------------------------------------

// "medium" for buttons and list labels, "semibold" for titles; Regular is the default family.

// Text sizes of the window style.
inline constexpr float BODY_SIZE = 13.5f;    // Regular
inline constexpr float BUTTON_SIZE = 13.0f;  // Medium
inline constexpr float SMALL_SIZE = 11.5f;   // Regular

// The font of that family baked at that size (DM Sans with the symbol fallback merged in). A
// size not baked yet is baked before the next frame; until then the nearest baked size of the
// family stands in and the host redraws at once. The pointer stays valid for the process's life.
ImFont* font(FontFamily family, float size);

// A font's size in points (it is baked at that size times pixels_per_point()).
inline float font_points(const ImFont* f) { return f->FontSize / pixels_per_point(); }

// Pushes a font for a scope.
class FontScope {
public:
    FontScope(FontFamily family, float size) { ImGui::PushFont(font(family, size)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// A new list with `name` first, then a copy of the fallbacks in order.
std::vector<std::string> font_family_list(std::string name, const std::vector<std::string>& fallbacks);

// The host's side of lazy baking, between frames. fonts_pending: sizes were asked for during a
// frame that are not baked yet, or characters were drawn that the fonts lack (ui_kit/font_fallback.h).
// bake_pending_fonts adds them and returns true when the atlas gained fonts or glyphs since its
// texture was made (the caller rebuilds and uploads it).
bool fonts_pending();
bool bake_pending_fonts();
// The fonts a window starts with (WindowDesc::fonts; unset: the sizes most windows use), baked into
// an atlas of their own without an ImGui context, so the host can do it on a thread while the GL
// context is made. adopt_fonts registers them once a
// context uses that atlas (ImGui::CreateContext(fonts.atlas)); the atlas is the caller's to delete.
struct PrebakedFonts {
    ImFontAtlas* atlas = nullptr;
    std::vector<std::tuple<int, int, ImFont*>> fonts;  // family, size in tenths, font
};
PrebakedFonts prebake_fonts(const std::optional<std::vector<std::pair<FontFamily, float>>>& fonts = std::nullopt);
void adopt_fonts(const PrebakedFonts& fonts);
// Forgets the baked fonts; called before the ImGui context that holds them is destroyed (the
// atlas must not free the embedded font bytes it points to).
void forget_fonts();
// The same for an atlas of prebake_fonts, before it is deleted.
void release_font_data(ImFontAtlas* atlas);

}  // namespace veltrane::ui
