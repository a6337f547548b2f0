#pragma once
// The UI log of test builds: when VELTRANE_TEST_UI_LOG names a file, every drawn frame whose
// labelled items differ from the previous frame's appends one JSON line to it:
//
//   {"frame":12,"window":[x,y],"size":[w,h],"scale":1,"items":[{"kind":"menu_row","label":"Start",
//     "text":"Start","rect":[x,y,w,h]}, ...]}
//
// "window" is the window's position on the screen, "size" its size and "rect" an item's
// rectangle in the window, all in pixels ("scale" pixels a point: the windows draw in points), so
// a test clicks at window + rect centre. The shared widgets log themselves; windows log other
// items (text fields, pictures, values) with ui_log_item. Release builds log nothing.
#include <string_view>

#include <imgui.h>

namespace veltrane::ui {

// True in a test build with VELTRANE_TEST_UI_LOG set.
bool ui_log_enabled();
// Adds an item to this frame's line. `min`/`max` are ImGui screen coordinates (window points).
void ui_log_item(std::string_view kind, std::string_view label, std::string_view text, ImVec2 min, ImVec2 max);
// The last ImGui item (ImGui::GetItemRectMin/Max) under that kind, label and text.
void ui_log_last_item(std::string_view kind, std::string_view label, std::string_view text);

// The host's side: starts a frame's list afresh (a frame drawn again drops what it logged), and
// ends the frame's line (written when it differs from the previous one).
void ui_log_begin_frame(float pixels_per_point = 1.0f);
void ui_log_end_frame(int window_x, int window_y, int width, int height);

}  // namespace veltrane::ui
