// The first-run welcome window.
#include <imgui.h>

#include "app/windows.h"
#include "icon/icon.h"
#include "settings/ui/settings_ui.h"
#include "settings/settings_window.h"
#include "ui_kit/theme.h"

namespace veltrane {

namespace {

class WelcomeWindow final : public ui::App {
public:
    explicit WelcomeWindow(std::shared_ptr<std::atomic<bool>> try_it) : try_it_(std::move(try_it)) {}
    void frame(ui::Frame& frame) override {
        const ui::Vec2 size = frame.window_size();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, settings::window_background());
        ImGui::Begin("##welcome", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ui::title_with_subtitle("Welcome to Veltrane", "Capture, mark up and share your screen in seconds.");
        ImGui::End();
        ImGui::PopStyleColor();
    }

private:
    std::shared_ptr<std::atomic<bool>> try_it_;
};

}  // namespace

ui::WindowDesc welcome_window_desc() {
    ui::WindowDesc d;
    d.title = "Welcome to Veltrane";
    d.app_name = "Veltrane Welcome";
    d.inner_size = {500, 520};
    d.resizable = false;
    d.maximise_button = false;
    d.centred = true;
    if (auto icon = app_icon_rgba(64)) d.icon = std::move(*icon);
    return d;
}

std::unique_ptr<ui::App> create_welcome_window(ui::CreationContext& ctx, std::shared_ptr<std::atomic<bool>> try_it) {
    ui::setup_window_style(ctx);
    return std::make_unique<WelcomeWindow>(std::move(try_it));
}

}  // namespace veltrane
