// The tool state's rules: what the colour and size choices store in a mark, the colour picker's
// way in and out, the background presets' order.
#include "overlay/tools.h"

#include <cmath>

namespace veltrane {

std::optional<std::string> mark_colour(std::size_t colour_index) {
    if (colour_index == 0 || colour_index >= ANNOTATION_COLOURS.size()) return std::nullopt;
    return std::string(ANNOTATION_COLOURS[colour_index].name);
}

std::optional<float> shape_size(std::size_t size_index) {
    if (size_index == 1 || size_index >= STROKE_SIZES.size()) return std::nullopt;
    return STROKE_SIZES[size_index].factor;
}

std::optional<float> label_size(std::size_t size_index) {
    if (size_index == 1 || size_index >= STROKE_SIZES.size()) return std::nullopt;
    return std::sqrt(STROKE_SIZES[size_index].factor);
}

void enter_colour_picker(ToolState& tools) {
    if (tools.tool == Tool::ColourPicker) return;
    tools.previous_tool = tools.tool;
    tools.tool = Tool::ColourPicker;
}

void leave_colour_picker(ToolState& tools, bool has_selection) {
    if (!has_selection)
        tools.tool = Tool::Select;
    else if (tools.previous_tool == Tool::ColourPicker)
        tools.tool = Tool::Arrow;
    else
        tools.tool = tools.previous_tool;
}

std::optional<std::size_t> next_background(std::optional<std::size_t> preset) {
    if (!preset) return 0;
    if (*preset + 1 >= BACKGROUND_NAMES.size()) return std::nullopt;
    return *preset + 1;
}

}  // namespace veltrane
