// Drawing a frame on a window larger than GL_MAX_VIEWPORT_DIMS (a screen 20000 pixels wide
// under a software GL whose viewport stops at 16384): ImGui's OpenGL 3 backend sets a viewport of
// the whole framebuffer, which the driver clamps, squashing every coordinate. Such a frame is
// drawn in tiles of at most the limit, each through a viewport and scissor moved to its place.
//
// This file sees only the backend's own GL loader: its glViewport and glScissor are entries of
// the loader's table, which are pointed at wrappers that add the tile's offset while a tile draws.
#include "ui_kit/gl_tiles.h"

#include <algorithm>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_opengl3_loader.h>
#include <imgui.h>

#ifndef GL_MAX_VIEWPORT_DIMS
#define GL_MAX_VIEWPORT_DIMS 0x0D3A
#endif

namespace veltrane::ui {

namespace {

PFNGLVIEWPORTPROC g_viewport = nullptr;
PFNGLSCISSORPROC g_scissor = nullptr;
GLint g_dx = 0, g_dy = 0;

void APIENTRY moved_viewport(GLint x, GLint y, GLsizei w, GLsizei h) { g_viewport(x + g_dx, y + g_dy, w, h); }
void APIENTRY moved_scissor(GLint x, GLint y, GLsizei w, GLsizei h) { g_scissor(x + g_dx, y + g_dy, w, h); }

}  // namespace

void render_draw_data(ImDrawData* data, int fb_w, int fb_h) {
    static GLint limit[2] = {0, 0};
    if (limit[0] == 0) {
        imgl3wProcs.gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, limit);
        if (limit[0] <= 0 || limit[1] <= 0) limit[0] = limit[1] = 1 << 30;
    }
    if ((fb_w <= limit[0] && fb_h <= limit[1]) || data == nullptr || data->DisplaySize.x <= 0 ||
        data->DisplaySize.y <= 0) {
        ImGui_ImplOpenGL3_RenderDrawData(data);
        return;
    }
    const ImVec2 pos = data->DisplayPos, size = data->DisplaySize, scale = data->FramebufferScale;
    g_viewport = imgl3wProcs.gl.Viewport;
    g_scissor = imgl3wProcs.gl.Scissor;
    imgl3wProcs.gl.Viewport = moved_viewport;
    imgl3wProcs.gl.Scissor = moved_scissor;
    // Tiles counted from the top-left corner, in framebuffer pixels; GL counts from the bottom.
    for (int ty = 0; ty < fb_h; ty += limit[1]) {
        for (int tx = 0; tx < fb_w; tx += limit[0]) {
            const int tw = std::min(limit[0], fb_w - tx), th = std::min(limit[1], fb_h - ty);
            g_dx = tx;
            g_dy = fb_h - ty - th;
            data->DisplayPos = ImVec2(pos.x + float(tx) / scale.x, pos.y + float(ty) / scale.y);
            data->DisplaySize = ImVec2(float(tw) / scale.x, float(th) / scale.y);
            ImGui_ImplOpenGL3_RenderDrawData(data);
        }
    }
    imgl3wProcs.gl.Viewport = g_viewport;
    imgl3wProcs.gl.Scissor = g_scissor;
    data->DisplayPos = pos;
    data->DisplaySize = size;
    g_dx = g_dy = 0;
}

}  // namespace veltrane::ui
