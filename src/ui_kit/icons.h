#pragma once
// The built-in vector icons, drawn at run time in any size and colour.
#include <cstdint>

#include <imgui.h>

namespace veltrane::ui {

using IconKind = std::uint8_t;

namespace icon {
inline constexpr IconKind SELECT_AREA = 0;   // selection corners
inline constexpr IconKind PEN = 1;           // wavy line
inline constexpr IconKind ARROW = 2;
inline constexpr IconKind RECTANGLE = 3;
inline constexpr IconKind HIGHLIGHTER = 4;
inline constexpr IconKind TEXT = 5;          // letter T
inline constexpr IconKind PIXELATE = 6;      // mosaic
inline constexpr IconKind ELLIPSE = 7;
inline constexpr IconKind STEP = 8;          // numbered step
inline constexpr IconKind SPOTLIGHT = 9;
inline constexpr IconKind UNDO = 10;
inline constexpr IconKind REDO = 11;
inline constexpr IconKind PIN = 12;          // push pin
inline constexpr IconKind READ_TEXT = 13;    // text in a frame (copy text / read QR)
inline constexpr IconKind BACKGROUND = 14;   // picture on a backdrop
inline constexpr IconKind PAGE_DOWN = 15;    // page with a downward arrow
inline constexpr IconKind UPLOAD = 16;
inline constexpr IconKind COPY = 17;
inline constexpr IconKind SAVE = 18;         // save into a tray; also "recent screenshots"
inline constexpr IconKind CLOSE = 19;        // cross; also delete
inline constexpr IconKind CHECK = 20;
inline constexpr IconKind OPEN = 21;         // open elsewhere; also the service's dashboard
inline constexpr IconKind MORE = 22;         // three dots
inline constexpr IconKind PIPETTE = 23;
inline constexpr IconKind COUNT = 24;
inline constexpr IconKind NONE = 255;        // a menu row without an icon
}  // namespace icon

// Draws icon `kind` (0..23) into the rectangle [min, max] with strokes 1.6 points wide. A fully
// transparent colour draws nothing. Other kinds draw nothing.
void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, IconKind kind, ImU32 colour);

}  // namespace veltrane::ui
