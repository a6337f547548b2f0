#pragma once
// ImGui's draw data on a framebuffer of any size (ui_kit/gl_tiles.cpp).

struct ImDrawData;

namespace veltrane::ui {

// ImGui_ImplOpenGL3_RenderDrawData, in tiles when the framebuffer (fb_w x fb_h pixels) is larger
// than GL_MAX_VIEWPORT_DIMS, so every coordinate lands where it belongs.
void render_draw_data(ImDrawData* data, int fb_w, int fb_h);

}  // namespace veltrane::ui
