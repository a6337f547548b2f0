#pragma once
// An ImGui context without a window or renderer: frames are laid out and recorded into draw
// lists, so widget geometry and painted shapes can be checked without an X server.
#include <functional>

#include <imgui.h>

#include "ui_kit/theme.h"

namespace veltrane::ui::testing {

class Headless {
public:
    Headless() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        io.FontDefault = font(FontFamily::Regular, BODY_SIZE);
        font(FontFamily::Medium, 13.0f);
        build();
        apply_theme(true);
    }
    ~Headless() {
        forget_fonts();
        ImGui::DestroyContext(ctx_);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame with the pointer at `mouse` (button 0 down when `down`), drawing `body` inside a
    // window that covers the display with no padding. Sizes asked for during the frame are baked
    // afterwards.
    void frame(const std::function<void()>& body, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_list_ = ImGui::GetWindowDrawList();
        body();
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        if (bake_pending_fonts()) build();
    }
    // The window's draw list of the last frame (valid until the next frame).
    const ImDrawList* draw_list() const { return draw_list_; }

private:
    static void build() {
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->ClearTexData();
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    }
    ImGuiContext* ctx_ = nullptr;
    ImDrawList* draw_list_ = nullptr;
};

}  // namespace veltrane::ui::testing
