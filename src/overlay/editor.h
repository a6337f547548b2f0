#pragma once
// The editor's state inside the overlay: tools, marks and their undo history, the panel shown,
// the open toolbar popup and the frame's pending action.
//
// This is the small first form the selection and the frozen screen need; the marking tools, the
// key table, the panels and the toolbar fill it out. The names below are what the selection code
// (selection.cpp) and the frame function (ui/overlay_window.cpp) use.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "annotate/annotation.h"
#include "overlay/geometry.h"

namespace veltrane::overlay {

struct OverlayApp;

enum class Tool : std::uint8_t {
    Select, Pen, Arrow, Rectangle, Ellipse, Highlighter, Text, Steps, Pixelate, Spotlight, ColourPicker
};

enum class OverlayAction { None, Copy, Save, Upload, Pin, ReadText, ScrollCapture, Undo, Redo, Cancel };

struct EditorState {
    Tool tool = Tool::Select;
    Tool previous_tool = Tool::Select;
    std::vector<Annotation> marks;
    std::vector<std::vector<Annotation>> undo;
    std::vector<std::vector<Annotation>> redo;
    std::vector<Vec2> stroke_points;             // the path of the mark being drawn (points)
    std::optional<Annotation> mark_before_move;
    int colour_index = 1;
    int size_index = 1;
    // The text mark being typed: where, and its text while open.
    Vec2 text_pos;
    std::optional<std::string> text_entry;
    bool menu_open = false;                      // a toolbar popup is open
    bool editing = true;                         // the panel is Editing (no panel shown)
    OverlayAction action = OverlayAction::None;  // this frame's pending action

    bool panel_editing() const { return editing; }
    bool text_open() const { return text_entry.has_value(); }
};

// Hooks of the marking tools that the drag machine calls (points in, marks in image pixels).
// The mark under a point (topmost first), when the point lies inside the selection.
std::optional<std::size_t> mark_at_pointer(const OverlayApp& app, Vec2 p);
void begin_move_mark(OverlayApp& app, std::size_t index, Vec2 start);
void move_mark_to(OverlayApp& app, std::size_t index, Vec2 start, Vec2 pointer);
void end_move_mark(OverlayApp& app);
void begin_draw_mark(OverlayApp& app, Vec2 start);
void draw_mark_to(OverlayApp& app, Vec2 pointer);
void end_draw_mark(OverlayApp& app);
// A click inside the selection with the Text or Steps tool.
void click_mark_tool(OverlayApp& app, Vec2 p);
// Leaves the colour picker: Select without a selection, else the tool from before it (Arrow
// when that was the picker itself).
void leave_colour_picker(OverlayApp& app);

}  // namespace veltrane::overlay
