#pragma once
// The names of the built-in icons (drawn by ui_kit/icons.h). Only the names: no drawing headers,
// so that the models' tables (the editor's tool rows) can say which icon a row shows.
#include <cstddef>
#include <cstdint>

namespace veltrane::ui {

enum class IconKind : std::uint8_t {
    SelectArea,   // selection corners
    Pen,          // wavy line
    Arrow,
    Rectangle,
    Highlighter,
    Text,         // letter T
    Pixelate,     // mosaic
    Ellipse,
    Step,         // numbered step
    Spotlight,
    Undo,
    Redo,
    Pin,          // push pin
    ReadText,     // text in a frame (copy text / read QR)
    Background,   // picture on a backdrop
    PageDown,     // page with a downward arrow
    Upload,
    Copy,
    Save,         // save into a tray; also "recent screenshots"
    Close,        // cross; also delete
    Check,
    Open,         // open elsewhere; also the service's dashboard
    More,         // three dots
    Pipette,
    NoIcon = 255,  // a menu row without an icon (not `None`: X11 defines that)
};

// The number of drawn kinds: they are 0 .. ICON_KIND_COUNT - 1.
inline constexpr std::size_t ICON_KIND_COUNT = std::size_t(IconKind::Pipette) + 1;

}  // namespace veltrane::ui
