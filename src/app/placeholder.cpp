/*
 * Builds a window with an empty body: the creator applies the common style and hands back an app
 * whose frame method closes the window on an Escape press and draws one bare ImGui panel over its
 * whole area.
 */
#include "app/placeholder.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "ui_kit/theme.h"

namespace veltrane {

namespace {

class PlaceholderWindow final : public ui::App {
public:
    void frame(ui::Frame& frame) override {
        for (const ui::Event& e : frame.events()) {
            if (e.kind == ui::Event::Kind::Key && e.key == GLFW_KEY_ESCAPE && e.action == ui::Event::Press)
                frame.close();
        }
        const ui::Vec2 size = frame.window_size();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
        ImGui::Begin("##body", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        // ImGui wants End after every Begin, even when Begin returns false, so its result is
        // ignored.
        ImGui::End();
    }
};

}  // namespace

std::unique_ptr<ui::App> placeholder_window(ui::CreationContext& ctx) {
    ui::setup_window_style(ctx);
    return std::make_unique<PlaceholderWindow>();
}

}  // namespace veltrane
