// A frame drawn and shown (ui_kit/host_internal.h): the whole window, or only the rectangle the
// frame changed (Frame::redraw_only) through glXCopySubBufferMESA.
#include <algorithm>
#include <cmath>

#include "ui_kit/gl_tiles.h"
#include "ui_kit/host_internal.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace veltrane::ui {

namespace {

using CopySubBufferFn = void (*)(Display*, ::Window, int, int, int, int);
using CurrentDrawableFn = ::Window (*)();

// glXCopySubBufferMESA, or none where the server's GL lacks it.
CopySubBufferFn copy_sub_buffer() {
    static const CopySubBufferFn copy_sub = reinterpret_cast<CopySubBufferFn>(
        glfwGetProcAddress("glXCopySubBufferMESA"));
    return copy_sub;
}

// Draws and presents only the frame's damage rectangle; false when the whole window must be
// drawn (no damage given, or the server's GL cannot copy part of a buffer).
bool present_part(Host::Impl& im, int fb_w, int fb_h) {
    if (!im.damage) return false;
    const CopySubBufferFn copy_sub = copy_sub_buffer();
    // The GLX drawable of the window (not the X window itself): the one the context draws to.
    static CurrentDrawableFn current_drawable = reinterpret_cast<CurrentDrawableFn>(
        glfwGetProcAddress("glXGetCurrentDrawable"));
    if (copy_sub == nullptr || current_drawable == nullptr) return false;
    const ::Window drawable = current_drawable();
    if (drawable == 0) return false;
    // The damage is in points; the buffer in pixels.
    const auto& d = *im.damage;
    const float k = im.scale;
    const int x0 = std::clamp(static_cast<int>(std::floor(d[0] * k)), 0, fb_w);
    const int y0 = std::clamp(static_cast<int>(std::floor(d[1] * k)), 0, fb_h);
    const int x1 = std::clamp(static_cast<int>(std::ceil(d[2] * k)), 0, fb_w);
    const int y1 = std::clamp(static_cast<int>(std::ceil(d[3] * k)), 0, fb_h);
    if (x1 <= x0 || y1 <= y0) return true;  // nothing changed: nothing drawn, nothing shown
    // Every draw command is clipped to the damage as well (clip rectangles are in points); the
    // back buffer keeps the rest.
    ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
            cmd.ClipRect.x = std::max(cmd.ClipRect.x, static_cast<float>(x0) / k);
            cmd.ClipRect.y = std::max(cmd.ClipRect.y, static_cast<float>(y0) / k);
            cmd.ClipRect.z = std::min(cmd.ClipRect.z, static_cast<float>(x1) / k);
            cmd.ClipRect.w = std::min(cmd.ClipRect.w, static_cast<float>(y1) / k);
        }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, fb_h - y1, x1 - x0, y1 - y0);
    if (!im.opaque_frame) glClear(GL_COLOR_BUFFER_BIT);
    render_draw_data(data, fb_w, fb_h);
    glDisable(GL_SCISSOR_TEST);
    copy_sub(im.dpy, drawable, x0, fb_h - y1, x1 - x0, y1 - y0);
    return true;
}

}  // namespace

bool Host::can_present_part() const { return copy_sub_buffer() != nullptr; }

void present_frame(Host::Impl& im) {
    const int fb_w = im.px_w, fb_h = im.px_h;
    glViewport(0, 0, static_cast<GLsizei>(fb_w), static_cast<GLsizei>(fb_h));
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // GLFW answers true only for an alpha visual while a compositor runs.
    if (im.desc->transparent && glfwGetWindowAttrib(im.win, GLFW_TRANSPARENT_FRAMEBUFFER)) glClearColor(0, 0, 0, 0);
    else glClearColor(bg.x, bg.y, bg.z, 1.0f);
    if (!present_part(im, fb_w, fb_h)) {
        if (!im.opaque_frame) glClear(GL_COLOR_BUFFER_BIT);
        render_draw_data(ImGui::GetDrawData(), fb_w, fb_h);
        glfwSwapBuffers(im.win);
    }
}

}  // namespace veltrane::ui
