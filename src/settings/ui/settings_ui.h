#pragma once
// Drawing pieces the settings and welcome windows share: cards, rows with a control at the right
// edge, plain and coloured text lines, gaps.
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "settings/jobs.h"
#include "ui_kit/theme.h"
#include "ui_kit/widgets.h"

namespace veltrane::settings {

inline ImU32 card_fill() { return ui::themed(ui::rgb(0xFFFFFF), ui::rgb(0x18181B)); }
inline ImU32 card_stroke() { return ui::hairline(); }
inline ImU32 window_background() { return ui::canvas_fill(); }
inline ImU32 grey_text() { return ui::muted_text(); }
inline constexpr ImU32 GREEN = ui::colours::CHECK_GREEN;
inline constexpr ImU32 RED = ui::colours::ACCENT;

// A gap of exactly `points` between the previous item and the next.
void gap(float points);

// One line of text in a family, size and colour; logged under `kind`.
void text_line(std::string_view text, ui::FontFamily family, float size, ImU32 colour, std::string_view kind = "text");
// Wrapped to the available width.
void wrapped_text(std::string_view text, float size, ImU32 colour, std::string_view kind = "text");
// A text whose first line is prose (wrapped) and whose further lines are a report that lines up
// by columns (a TOML parse report with its "^" under the fault): those are drawn in the monospaced
// face, one line each. The whole is logged under `kind`, each report line under "report_line".
void report_text(std::string_view text, float size, ImU32 colour, std::string_view kind);
// A message line: green for success, red for an error.
void message_line(const Message& m, float size = 12.0f);

// A card: a rounded frame in the card colours with a 16-point inner margin around `body`.
void card(const std::function<void()>& body);

// One row: settings_row(label, hint) on the left and `controls` (a total of `width` × `height`)
// at the right edge, centred on the row.
void control_row(std::string_view label, std::string_view hint, float width, float height,
                 const std::function<void()>& controls);

// The width of a menu_row button without icon.
float menu_row_width(std::string_view label);

// A menu_row that is drawn dimmed and takes no clicks unless `enabled`.
ui::Response enabled_button(bool enabled, std::string_view label, bool primary, std::string_view tooltip);

}  // namespace veltrane::settings
