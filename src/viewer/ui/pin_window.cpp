// The pin window: one capture floating above every window, dragged by the mouse, resized by the
// wheel, copied with Ctrl+C and closed by a double-click or Escape.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/windows.h"
#include "product_ui/theme_setting.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"
#include "viewer/clipboard_jobs.h"
#include "viewer/pin_model.h"
#include "viewer/ui/viewer_ui.h"

namespace veltrane {

namespace viewer {
namespace {

using ui::themed;

class PinWindow final : public ui::App {
public:
    PinWindow(ui::CreationContext& ctx, std::string path)
        : path_(std::move(path)),
          load_(path_, [h = ctx.host.repaint_handle()] { h.request(); }),
          clipboard_([h = ctx.host.repaint_handle()] { h.request(); }),
          textures_([h = ctx.host.repaint_handle()] { h.request(); }) {
        ui::setup_window_style(ctx, ui::chosen_theme());
        (void)ui::font(ui::FontFamily::Medium, 12);
        // In points, as the window's size: the texture limit in pixels too.
        const ui::Vec2 m = ctx.host.main_monitor_size();
        const float k = ui::pixels_per_point();
        cap_ = pin_size_cap({m.x, m.y}, static_cast<std::uint32_t>(static_cast<float>(ui::max_texture_size()) / k));
    }

    void frame(ui::Frame& frame) override {
        const ImGuiIO& io = ImGui::GetIO();
        const ImVec2 size = io.DisplaySize;
        // The wheel resizes the window, the picture read or not: a turn made while it is still
        // being read counts as well.
        take_wheel(frame, size);
        // 1. An unreadable file ends the window at once.
        if (!picture_ready(frame, load_, pixels_, png_)) return;
        for (auto& done : clipboard_.take_done()) {
            (void)done;
            copied_at_ = frame.now();
        }

        bool close = false;
        ui::window_body("##pin", size, 0, ImVec2(0, 0), [&] {
            // 2. The picture fills the window; the whole window is one draggable region.
            ImDrawList* dl = ImGui::GetWindowDrawList();
            ImGui::SetCursorScreenPos(ImVec2(0, 0));
            ImGui::InvisibleButton("##picture", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
            ImGui::SetItemAllowOverlap();
            const bool picture_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
            // While the wheel turns, the picture is stretched; its exact texture is made once the
            // wheel has rested for a moment, so resize frames stay light.
            const bool resizing = frame.now() - last_wheel_ < kWheelRest;
            const bool exact = viewer_texture(texture_, dl, pixels_, ImVec2(0, 0), size, textures_, 0, !resizing);
            if (resizing) frame.request_frame_at(last_wheel_ + kWheelRest);
            ui::ui_log_item("picture", "pin", exact ? "exact" : "stretched", ImVec2(0, 0), size);
            // 3. The border.
            // ImGui strokes a 1-point rectangle half a point inside its corners: whole-pixel corners give
            // one sharp line of pixels along each edge.
            dl->AddRect(ImVec2(0, 0), size, IM_COL32(0, 0, 0, 90), 0, 0, 1);

            bool copy = false;
            // 8. The toolbar while the pointer is inside.
            const ImVec2 mouse = io.MousePos;
            const bool inside = mouse.x >= 0 && mouse.y >= 0 && mouse.x < size.x && mouse.y < size.y;
            bool on_toolbar = false;
            if (inside || picture_hovered) {
                const ImVec2 bar_min(size.x - 82, 6);
                const ImVec2 bar_max(bar_min.x + 3 + 30 + 2 + 30 + 3, bar_min.y + 3 + 30 + 3);
                soft_shadow(dl, bar_min, bar_max, 12, ImVec2(0, 10), 32,
                            themed(IM_COL32(0, 0, 0, 40), IM_COL32(0, 0, 0, 120)));
                dl->AddRectFilled(bar_min, bar_max, themed(colour_of(0xFFFFFF), colour_of(0x161619)), 12);
                dl->AddRect(ImVec2(bar_min.x + 0.5f, bar_min.y + 0.5f), ImVec2(bar_max.x - 0.5f, bar_max.y - 0.5f),
                            themed(IM_COL32(0, 0, 0, 22), IM_COL32(255, 255, 255, 18)), 12, 0, 1);
                ImGui::SetCursorScreenPos(ImVec2(bar_min.x + 3, bar_min.y + 3));
                const ui::Response c = ui::icon_button(ui::IconKind::Copy, false, true, "Copy  (Ctrl+C)", 30);
                ImGui::SetCursorScreenPos(ImVec2(bar_min.x + 3 + 32, bar_min.y + 3));
                const ui::Response x = ui::icon_button(ui::IconKind::Close, false, true, "Close  (Esc or double-click)", 30);
                copy |= c.clicked;
                close |= x.clicked;
                on_toolbar = ImGui::IsMouseHoveringRect(bar_min, bar_max);
            }

            // 4. Dragging moves the window.
            drag_.update(frame, picture_hovered && !on_toolbar);
            // 5. A double-click on the picture or Escape.
            if (picture_hovered && !on_toolbar && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) close = true;
            if (key_pressed(frame.events(), GLFW_KEY_ESCAPE)) close = true;
            // 6. The wheel resized the window (take_wheel, above).
            // 7. Ctrl+C (Super+C too).
            if (key_pressed(frame.events(), GLFW_KEY_C, GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) copy = true;
            // 9. The copy runs off this thread; "Copied" shows once the clipboard took it.
            if (copy && png_) clipboard_.copy_png(png_, "Copied");
            // 10. The pill.
            if (copied_at_ && pin_copied_visible(*copied_at_, frame.now())) {
                ui::hint_pill(dl, ui::PillAlign{ui::HAlign::Centre, ui::VAlign::Bottom}, "Copied",
                              ui::font(ui::FontFamily::Medium, 12), ImVec2(size.x / 2, size.y - 12));
                frame.request_frame_in(0.1);
            }
        });
        // 11.
        if (close) frame.close();
    }

private:
    // Each turn of the wheel counts on its own, however many a frame brings (a slow frame gets
    // several), and on the size asked for last while the window may not have it yet.
    void take_wheel(ui::Frame& frame, ImVec2 size) {
        const SizeF current = requested_ ? *requested_ : SizeF{size.x, size.y};
        SizeF next = current;
        for (const auto& e : frame.events())
            if (e.kind == ui::Event::Kind::Wheel && e.wheel.y != 0) {
                last_wheel_ = frame.now();
                next = pin_wheel_resize(next, e.wheel.y * ui::WHEEL_LINE_POINTS, cap_);
            }
        if (next != current) {
            requested_ = next;
            frame.host().resize({next.width, next.height});
        } else if (frame.now() - last_wheel_ >= kWheelRest) {
            requested_.reset();  // at rest: the window's own size again (the user may resize it)
        }
    }

    // Must stay declared ahead of load_: members are initialised in declaration order, and load_
    // is built from this string.
    std::string path_;
    PictureLoad load_;
    ClipboardJobs clipboard_;
    TextureJobs textures_;
    // Null until picture_ready first reports success; the drawing code runs only after that.
    std::shared_ptr<const Image> pixels_;
    std::shared_ptr<const std::string> png_;
    TextureSlot texture_;
    std::optional<double> copied_at_;
    std::optional<SizeF> requested_;
    static constexpr double kWheelRest = 0.15;
    // Starts a full second below zero, so even a frame at time 0 is past the rest period and may
    // build its exact texture.
    double last_wheel_ = -1;
    SizeF cap_;
    WindowDrag drag_;
};

}  // namespace
}  // namespace viewer

std::unique_ptr<ui::App> create_pin_window(ui::CreationContext& ctx, const std::string& png_path) {
    return std::make_unique<viewer::PinWindow>(ctx, png_path);
}

}  // namespace veltrane
