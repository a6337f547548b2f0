#pragma once
// The editor's tool state: the tool in hand, the colour and size new marks take, and the
// background the final image gets; with the tables the toolbar and the keys pick from.
//
//   Tools            the tool row (tooltip, key letter, icon)
//   Colours, sizes   the colour swatches, the stroke sizes, the background presets
//   ToolState        what is chosen now
//   Choices to marks the colour and size a new mark stores
//   Changing tools   the colour picker's way in and out, the next background
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui_kit/icon_kind.h"

namespace veltrane {

// ---- Tools ---------------------------------------------------------------------------------------

enum class Tool : std::uint8_t {
    Select = 0,
    Pen = 1,
    Arrow = 2,
    Rectangle = 3,
    Ellipse = 4,
    Highlighter = 5,
    Text = 6,
    Steps = 7,
    Pixelate = 8,
    Spotlight = 9,
    ColourPicker = 10,
};

struct ToolRow {
    Tool tool;
    const char* tooltip;
    char key;              // the letter that picks it (upper case)
    ui::IconKind icon;
};

inline constexpr std::array<ToolRow, 11> TOOLS{{
    {Tool::Select, "Select area  (S)", 'S', ui::IconKind::SelectArea},
    {Tool::Pen, "Pen  (P)", 'P', ui::IconKind::Pen},
    {Tool::Arrow, "Arrow  (A)", 'A', ui::IconKind::Arrow},
    {Tool::Rectangle, "Rectangle  (R)", 'R', ui::IconKind::Rectangle},
    {Tool::Ellipse, "Ellipse  (E)", 'E', ui::IconKind::Ellipse},
    {Tool::Highlighter, "Highlighter  (H)", 'H', ui::IconKind::Highlighter},
    {Tool::Text, "Text  (T)", 'T', ui::IconKind::Text},
    {Tool::Steps, "Numbered steps — click to add 1, 2, 3…  (N)", 'N', ui::IconKind::Step},
    {Tool::Pixelate, "Pixelate — hide private info  (X)", 'X', ui::IconKind::Pixelate},
    {Tool::Spotlight, "Spotlight — dim everything else  (F)", 'F', ui::IconKind::Spotlight},
    {Tool::ColourPicker, "Pick a colour  (I)", 'I', ui::IconKind::Pipette},
}};

// ---- Colours, sizes ------------------------------------------------------------------------------

struct ColourChoice {
    const char* name;       // stored in the mark ("auto" stores nothing)
    std::uint32_t swatch;   // 0xRRGGBB
};

inline constexpr std::array<ColourChoice, 7> ANNOTATION_COLOURS{{
    {"auto", 0xEB3349},
    {"red", 0xEB3349},
    {"yellow", 0xFFD600},
    {"green", 0x16A34A},
    {"blue", 0x2563EB},
    {"black", 0x18181B},
    {"white", 0xFFFFFF},
}};

struct StrokeSize {
    float factor;
    const char* name;
};

inline constexpr std::array<StrokeSize, 3> STROKE_SIZES{{{0.65f, "Thin"}, {1.0f, "Normal"}, {1.8f, "Bold"}}};

// The background presets the G key and the More menu step through (colours in the final image).
inline constexpr std::array<const char*, 4> BACKGROUND_NAMES{{"Sunset", "Ocean", "Mint", "Graphite"}};

// ---- ToolState -----------------------------------------------------------------------------------

struct ToolState {
    Tool tool = Tool::Select;
    Tool previous_tool = Tool::Select;  // the tool to come back to from the colour picker
    std::size_t colour_index = 1;       // red
    std::size_t size_index = 1;         // Normal
    std::optional<std::size_t> background_preset;
};

// ---- Choices to marks ----------------------------------------------------------------------------

// The name stored for a colour index (none for "auto" and out-of-range indices).
std::optional<std::string> mark_colour(std::size_t colour_index);
// The size stored for the shapes (Pen, Arrow, Box, Ellipse): none for Normal, else the factor.
std::optional<float> shape_size(std::size_t size_index);
// The size stored for Text and Step: none for Normal, else the square root of the factor.
std::optional<float> label_size(std::size_t size_index);

// ---- Changing tools ------------------------------------------------------------------------------

// Entering the colour picker keeps the tool to come back to; leaving it goes back to it (Select
// without a selection, Arrow when the kept tool was the picker itself).
void enter_colour_picker(ToolState& tools);
void leave_colour_picker(ToolState& tools, bool has_selection);

// none → first preset → … → fourth → none.
std::optional<std::size_t> next_background(std::optional<std::size_t> preset);

}  // namespace veltrane
