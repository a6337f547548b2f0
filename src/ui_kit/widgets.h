#pragma once
// The hand-drawn widgets every window shares. Each one takes its rectangle in the current ImGui
// layout, paints itself with the window's draw list in the colours of the current theme, and
// returns what the user did with it. Labelled widgets write themselves to the UI log of test
// builds (ui_log.h).
//
// Widget ids come from their labels: two widgets with the same label in one window need an
// ImGui::PushID around one of them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "base/geometry.h"
#include "ui_kit/icons.h"

namespace veltrane::ui {

// What the user did with a widget this frame, and where it is (screen coordinates of ImGui).
struct Response {
    bool clicked = false;   // released over it after a press on it, or activated from the keyboard
    bool hovered = false;
    bool changed = false;   // the bound value changed (toggle_switch, labelled_row)
    bool active = false;    // held down
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
};

// Shows the text as a tooltip while the last item is hovered (nothing when empty). Shortcut hints
// in it name this system's keys ("Undo  (Ctrl+Z)").
void item_tooltip(std::string_view text);
// The same tooltip for an area the caller tests itself: shown once `hovered` has held for the
// kit's delay over the area named `id`.
void area_tooltip(ImGuiID id, bool hovered, std::string_view text);

// A rounded row button 32 tall: label width + 26 (+ 22 with an icon) wide. `icon` is
// IconKind::NoIcon for a row without one; a primary row is filled with the accent.
Response menu_row(IconKind icon, std::string_view label, bool primary, std::string_view hint);

// A square icon button of side `side`, clickable only when enabled; the tooltip shows in every state.
Response icon_button(IconKind icon, bool selected, bool enabled, std::string_view tooltip, float side);

// A colour swatch 24 × 32. `automatic`: the half-white, half-dark disc of the contrasting colour.
Response colour_swatch(ImVec4 colour, bool automatic, bool selected, std::string_view tooltip);

// Points of a half circle: for each step i from first to last, the angle (i / 24 + 0.5) × π × sign
// gives (centre.x − cos(angle) × radius × sign, centre.y + sin(angle) × radius).
std::vector<ImVec2> arc_points(ImVec2 centre, float radius, float sign, int first, int last);

// 9 × 32 with a 1 × 20 line (vertical), or 22 × 9 with a 22 × 1 line (horizontal).
void toolbar_separator(bool vertical);

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Centre, Bottom };
struct PillAlign {
    HAlign h = HAlign::Centre;
    VAlign v = VAlign::Centre;
};
// A floating note: the text plus 18 × 10 in a rounded pill placed against the anchor; returns the
// pill's rectangle (min, max). A null font draws in the current font.
Response hint_pill(ImDrawList* painter, PillAlign align, std::string_view text, ImFont* font, ImVec2 anchor);

// A list row as wide as the available space, 34 tall: icon, title ("medium" 13), detail on the right.
Response detail_row(IconKind icon, std::string_view title, std::string_view detail);

// A clickable link label in "medium" 12.5 in the link colour ("Sign out" and the like).
Response link_text(std::string_view text);
inline Response section_header(std::string_view text) { return link_text(text); }

// Text cut with "…" (on a character boundary) so that it is at most `width` wide in the font.
std::string fit_text(ImFont* font, float size, std::string_view text, float width);

// The left-hand text block of a settings row: the label ("medium" 14), then the hint (12.5,
// muted) 2 below it when not empty. With a `max_width` (points) the label is cut with "…" and
// the hint wrapped to it, so neither runs under the row's control.
void settings_row(std::string_view label, std::string_view hint, float max_width = 0);
// A switch 40 wide; a click (or keyboard activation) flips `value` and sets `changed`.
Response toggle_switch(bool& value, std::string_view id = "##toggle");
// One row across the available width: settings_row on the left, toggle_switch on the right.
Response labelled_row(std::string_view label, std::string_view hint, bool& value);

// Space 10, a hairline 1 tall across the available width, space 10.
void divider();
// The title ("semibold" 24, wrapping), space 4, the subtitle (14, muted, wrapping).
void title_with_subtitle(std::string_view title, std::string_view subtitle);

// The animated busy figure, size × 100 / 90 wide and `size` tall; asks for the next frame while
// visible.
Response spinner(float size);
// The figure's animation at time t (exposed for tests).
struct SpinnerPose {
    float bounce = 0;        // b
    Vec2 gaze;               // where the eyes look
    float eye_open = 1;      // E
};
SpinnerPose spinner_pose(double t);

// The window's whole area as one borderless, unmoving ImGui window `id` of `size`, filled with
// `background` (0: see-through) and with `padding` inside, with `body` drawn in it.
void window_body(const char* id, ImVec2 size, ImU32 background, ImVec2 padding, const std::function<void()>& body);

}  // namespace veltrane::ui
