// Opens one window of the kit for the end-to-end tests:
//   window_runner delay     the capture-delay window, with its launcher's description
//   window_runner plain     an empty styled window (the theme's window fill), 300 × 200
//   window_runner gallery   every shared widget and icon, to look at
//   window_runner wheel     the kit's wheel scroller over the whole window, its results logged
//   window_runner button    the left button's presses and releases and the focus, logged
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/entry.h"
#include "app/windows.h"
#include "product_ui/signin_panel.h"
#include "product_ui/theme_setting.h"
#include "ui_kit/host.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/wheel.h"
#include "ui_kit/widgets.h"

namespace {

// One ImGui window over the whole of the host's window, without decoration.
void begin_whole_window(const char* id, veltrane::ui::Vec2 size) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
    ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

class PlainWindow final : public veltrane::ui::App {
public:
    void frame(veltrane::ui::Frame& frame) override {
        const auto size = frame.window_size();
        begin_whole_window("##plain", size);
        veltrane::ui::ui_log_item("window", "plain", veltrane::ui::LIGHT_THEME ? "light" : "dark", ImVec2(0, 0),
                                  ImVec2(size.x, size.y));
        ImGui::End();
    }
};

class Gallery final : public veltrane::ui::App {
public:
    void frame(veltrane::ui::Frame& frame) override {
        using namespace veltrane::ui;
        const auto size = frame.window_size();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
        begin_whole_window("##gallery", size);
        title_with_subtitle("Widgets", "Every shared widget in this theme.");
        menu_row(IconKind::NoIcon, "Plain row", false, "Ctrl+Shift+C");
        ImGui::SameLine();
        menu_row(IconKind::Copy, "With an icon", false, "");
        ImGui::SameLine();
        menu_row(IconKind::Upload, "Primary", true, "");
        for (std::size_t k = 0; k < ICON_KIND_COUNT; ++k) {
            if (k % 12 != 0) ImGui::SameLine(0, 4);
            icon_button(IconKind(k), k == 1, k != 5, "Icon", 32);
        }
        colour_swatch(ImVec4(1, 1, 1, 1), false, true, "White");
        ImGui::SameLine(0, 2);
        colour_swatch(ImVec4(0, 0, 0, 1), false, false, "Black");
        ImGui::SameLine(0, 2);
        colour_swatch(ImVec4(0.92f, 0.2f, 0.29f, 1), false, false, "Red");
        ImGui::SameLine(0, 2);
        colour_swatch(ImVec4(0, 0, 0, 1), true, false, "Automatic");
        ImGui::SameLine(0, 2);
        toolbar_separator(true);
        ImGui::SameLine(0, 2);
        spinner(18);
        ImGui::SameLine();
        link_text("Sign out");
        detail_row(IconKind::Save, "Show in Recent screenshots", "Ctrl+S");
        divider();
        labelled_row("Copy link", "After an upload, the link goes on the clipboard", on_);
        divider();
        signin_panel(SignInStatus{SignInStatus::Kind::Waiting, "ABCD-1234", "https://example.invalid"},
                     [](const std::string&) {});
        ImGui::End();
        ImGui::PopStyleVar();
        hint_pill(ImGui::GetForegroundDrawList(), {HAlign::Centre, VAlign::Bottom}, "\u2713  Saved",
                  font(FontFamily::Medium, 12.5f), ImVec2(size.x / 2, size.y - 18));
    }

private:
    // A member and not a local of frame(), so the value lasts from one frame to the next.
    bool on_ = true;
};

// The kit's wheel scroller over the whole window: logs the distance scrolled ("scroll", in
// points) and the turns it left to the window ("zoom": those with Ctrl or Super held).
class WheelWindow final : public veltrane::ui::App {
public:
    void filter_input(std::vector<veltrane::ui::Event>& events) override {
        wheel_.take(events, 1.0f, scroll_);
        for (const auto& e : events)
            if (e.kind == veltrane::ui::Event::Kind::Wheel && (e.mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0)
                ++zoom_turns_;
    }
    void frame(veltrane::ui::Frame& frame) override {
        using veltrane::ui::ui_log_item;
        const auto size = frame.window_size();
        begin_whole_window("##wheel", size);
        ui_log_item("area", "area", "", ImVec2(0, 0), ImVec2(size.x, size.y));
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        const bool inside = pointer.x >= 0 && pointer.y >= 0 && pointer.x < size.x && pointer.y < size.y;
        ui_log_item("pointer", "pointer", inside ? "in" : "out", ImVec2(0, 0), ImVec2(0, 0));
        ui_log_item("wheel", "scroll", std::to_string(static_cast<int>(std::lround(scroll_.y))), ImVec2(0, 0),
                    ImVec2(0, 0));
        ui_log_item("wheel", "zoom", std::to_string(zoom_turns_), ImVec2(0, 0), ImVec2(0, 0));
        ImGui::End();
    }

private:
    veltrane::ui::WheelScroller wheel_;
    veltrane::ui::Vec2 scroll_;
    int zoom_turns_ = 0;
};

// Logs the left button as the window's events give it ("button": down or up; "releases": how
// many) and whether the window has the focus ("focus": in or out).
class ButtonWindow final : public veltrane::ui::App {
public:
    void filter_input(std::vector<veltrane::ui::Event>& events) override {
        using veltrane::ui::Event;
        for (const auto& e : events) {
            if (e.kind == Event::Kind::Focus) focused_ = e.focused;
            if (e.kind != Event::Kind::Button || e.button != GLFW_MOUSE_BUTTON_LEFT) continue;
            down_ = e.action == Event::Press;
            if (!down_) ++releases_;
        }
    }
    void frame(veltrane::ui::Frame& frame) override {
        using veltrane::ui::ui_log_item;
        const auto size = frame.window_size();
        begin_whole_window("##button", size);
        ui_log_item("area", "area", "", ImVec2(0, 0), ImVec2(size.x, size.y));
        ui_log_item("state", "button", down_ ? "down" : "up", ImVec2(0, 0), ImVec2(0, 0));
        ui_log_item("state", "releases", std::to_string(releases_), ImVec2(0, 0), ImVec2(0, 0));
        ui_log_item("state", "focus", focused_ ? "in" : "out", ImVec2(0, 0), ImVec2(0, 0));
        ImGui::End();
    }

private:
    bool down_ = false, focused_ = false;
    int releases_ = 0;
};

}  // namespace

// One of the kit's test windows: titled, centred, drawn in a fixed theme or the chosen one.
template <class W>
int run_kit_window(const char* title, veltrane::ui::Vec2 size, std::optional<veltrane::ui::ThemeChoice> theme) {
    using namespace veltrane;
    ui::WindowDesc d;
    d.title = title;
    d.app_name = "Veltrane Kit Test";
    d.inner_size = size;
    d.centred = true;
    return ui::run_window(d, [theme](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
        ui::setup_window_style(ctx, theme ? *theme : ui::chosen_theme());
        return std::make_unique<W>();
    });
}

int main(int argc, char** argv) {
    using veltrane::ui::ThemeChoice;
    const std::string what = argc > 1 ? argv[1] : "delay";
    if (what == "plain") return run_kit_window<PlainWindow>("Kit plain window", {300, 200}, std::nullopt);
    if (what == "wheel") return run_kit_window<WheelWindow>("Kit wheel", {240, 200}, ThemeChoice::Dark);
    if (what == "button") return run_kit_window<ButtonWindow>("Kit button", {240, 200}, ThemeChoice::Dark);
    if (what == "gallery") return run_kit_window<Gallery>("Kit gallery", {560, 560}, std::nullopt);
    return veltrane::run_delay_window();
}
