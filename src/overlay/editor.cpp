/*
 * Keeps an unfinished stroke as its press point plus the latest pointer position, and chooses the
 * tool that follows the colour picker.
 */
#include "overlay/editor.h"

#include "overlay/overlay.h"

namespace veltrane::overlay {

std::optional<std::size_t> mark_at_pointer(const OverlayApp&, Vec2) { return std::nullopt; }
void begin_move_mark(OverlayApp&, std::size_t, Vec2) {}
void move_mark_to(OverlayApp&, std::size_t, Vec2, Vec2) {}
void end_move_mark(OverlayApp&) {}
void begin_draw_mark(OverlayApp& app, Vec2 start) { app.editor.stroke_points = {start}; }
void draw_mark_to(OverlayApp& app, Vec2 pointer) {
    // Drops the previous end point, so a drag from A through B to C holds A, C.
    if (app.editor.stroke_points.size() > 1) app.editor.stroke_points.resize(1);
    app.editor.stroke_points.push_back(pointer);
}
void end_draw_mark(OverlayApp& app) { app.editor.stroke_points.clear(); }
void click_mark_tool(OverlayApp&, Vec2) {}

void leave_colour_picker(OverlayApp& app) {
    auto& e = app.editor;
    if (!app.selection) e.tool = Tool::Select;
    else e.tool = e.previous_tool == Tool::ColourPicker ? Tool::Arrow : e.previous_tool;
}

}  // namespace veltrane::overlay
