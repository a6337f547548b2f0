// Opens one window of the kit for the end-to-end tests:
//   window_runner delay     the capture-delay window, with its launcher's description
//   window_runner plain     an empty styled window (the theme's window fill), 300 × 200
#include <cstring>
#include <memory>

#include <imgui.h>

#include "app/windows.h"
#include "ui_kit/host.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"

namespace {

class PlainWindow final : public veltrane::ui::App {
public:
    void frame(veltrane::ui::Frame& frame) override {
        const auto size = frame.window_size();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
        ImGui::Begin("##plain", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        veltrane::ui::ui_log_item("window", "plain", veltrane::ui::LIGHT_THEME ? "light" : "dark", ImVec2(0, 0),
                                  ImVec2(size.x, size.y));
        ImGui::End();
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrane;
    const char* what = argc > 1 ? argv[1] : "delay";
    ui::WindowDesc d;
    if (std::strcmp(what, "plain") == 0) {
        d.title = "Kit plain window";
        d.app_name = "Veltrane Kit Test";
        d.inner_size = {300, 200};
        d.centred = true;
        return ui::run_window(d, [](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
            ui::setup_window_style(ctx);
            return std::make_unique<PlainWindow>();
        });
    }
    d.title = "Take screenshot in\u2026 \u2014 Veltrane";
    d.app_name = "Veltrane Delay";
    d.inner_size = {400, 236};
    d.centred = true;
    d.resizable = false;
    d.always_on_top = true;
    return ui::run_window(d, [](ui::CreationContext& ctx) { return create_delay_window(ctx); });
}
