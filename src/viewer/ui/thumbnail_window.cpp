// The thumbnail window: the preview in the corner after a capture, which closes itself when left
// alone for 6 seconds.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app/windows.h"
#include "base/text.h"
#include "product_ui/theme_setting.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "ui_kit/widgets.h"
#include "viewer/clipboard_jobs.h"
#include "viewer/thumbnail_model.h"
#include "viewer/ui/viewer_ui.h"

namespace veltrane {

namespace viewer {
namespace {

using ui::themed;

// A preview that closes itself after an idle spell or when one of its buttons leads elsewhere. The
// picture load, the clipboard jobs and the texture jobs each get a callback that requests a
// repaint. Inside the body, expiry and the buttons only set flags; the window is closed after the
// lambda has returned.
class ThumbnailWindow final : public ui::App {
public:
    // The idle count starts at construction, so a window the pointer never enters expires as well.
    ThumbnailWindow(ui::CreationContext& ctx, std::string path, ViewerEffects effects)
        : path_(std::move(path)),
          load_(path_, [h = ctx.host.repaint_handle()] { h.request(); }),
          effects_(std::move(effects)),
          clipboard_([h = ctx.host.repaint_handle()] { h.request(); }),
          textures_([h = ctx.host.repaint_handle()] { h.request(); }),
          last_hover_(ctx.host.now()),
          link_file_(path_) {
        ui::setup_window_style(ctx, ui::chosen_theme());
    }

    void frame(ui::Frame& frame) override {
        // 1.
        if (!picture_ready(frame, load_, pixels_, png_)) return;
        const ImGuiIO& io = ImGui::GetIO();
        const ImVec2 size = io.DisplaySize;
        const double now = frame.now();

        bool expired = false;
        bool close = false;
        ui::window_body("##thumbnail", size, 0, ImVec2(0, 0), [&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // 2. The card.
            dl->AddRectFilled(ImVec2(0, 0), size, themed(colour_of(0xFFFFFF), colour_of(0x161619)), 10);
            dl->AddRect(ImVec2(0, 0), size,
                        themed(IM_COL32(0, 0, 0, 22), IM_COL32(255, 255, 255, 18)), 10, 0, 1);

            // 3. and 4. The idle timer.
            const ImVec2 mouse = io.MousePos;
            // ImGui reports a missing pointer as a hugely negative position, which counts as
            // outside.
            const bool inside = mouse.x >= 0 && mouse.y >= 0 && mouse.x < size.x && mouse.y < size.y;
            // The frame that sees the pointer gone was drawn for its leaving: until then it was over
            // the window, so the 6 s count from now, not from the last frame it was seen inside.
            if (inside || pointer_was_inside_) last_hover_ = now;
            pointer_was_inside_ = inside;
            // The return leaves only the lambda, so the flag carries the decision out to the close
            // below. Frames asked for every quarter second keep this test running when no input
            // arrives.
            if (thumbnail_idle_expired(last_hover_, now)) {
                expired = true;
                return;
            }
            // 5.
            frame.request_frame_in(0.25);

            // 6. The picture.
            const Rect r = thumbnail_picture_rect({size.x, size.y}, {pixels_->width, pixels_->height});
            const ImVec2 min(r.min.x, r.min.y), max(r.max.x, r.max.y), extent(r.width(), r.height());
            ImGui::SetCursorScreenPos(min);
            // ImGui asserts on a zero-sized invisible button, hence the floor of one point.
            const bool clicked = ImGui::InvisibleButton("##picture", ImVec2(std::max(1.0f, extent.x), std::max(1.0f, extent.y)));
            const bool hovered = ImGui::IsItemHovered();
            viewer_texture(texture_, dl, pixels_, min, extent, textures_, 0);
            ui::ui_log_item("picture", "thumbnail", "", min, max);
            if (hovered) frame.set_cursor(ui::Cursor::Hand);
            // 7. A click opens the file; a drag moves the window.
            drag_.update(frame, hovered);
            // ImGui reports the click on release, and a dragged window keeps the pointer over the
            // picture, so a drag would also end as a click. The drag has to be updated first, so
            // that this frame's motion is already counted.
            if (clicked && !drag_.moved_since_press()) effects_.open(path_);

            // 8. The link, read again when its side file changes.
            const std::optional<std::string>& link = link_file_.read();

            // 9. The button strip.
            const float strip_top = size.y - 42, strip_height = 34;
            // Centres 30-point buttons in the 34-point strip: with a height of 200 the strip
            // starts at 158 and the buttons at 160.
            const float y = strip_top + (strip_height - 30) / 2;
            float x = 8;
            // Places a button at x and steps 32 points on, so the buttons sit at 8, 40, 72 and
            // 104. Without a link its button is not placed, and the next one moves up to 72.
            auto button = [&](ui::IconKind kind, const std::string& tip) {
                ImGui::SetCursorScreenPos(ImVec2(x, y));
                const bool c = ui::icon_button(kind, false, true, tip, 30).clicked;
                x += 32;
                return c;
            };
            if (button(ui::IconKind::Pin, "Pin on top of other windows")) {
                effects_.spawn("--pin", path_);
                close = true;
            }
            // The button is tested first so that it is drawn even when there are no PNG bytes; in
            // the link line below the link is tested first, so that button is absent without one.
            if (button(ui::IconKind::Copy, "Copy image") && png_) clipboard_.copy_png(png_, "");
            if (link && button(ui::IconKind::Open, fmt::format("Copy link  {}", *link)))
                clipboard_.copy_text(std::string(trim_ws(*link)), "");
            if (button(ui::IconKind::Save, "Show in Recent screenshots")) {
                effects_.spawn("--history", std::nullopt);
                close = true;
            }
            ImGui::SetCursorScreenPos(ImVec2(size.x - 8 - 30, y));
            if (ui::icon_button(ui::IconKind::Close, false, true, "Close", 30).clicked) close = true;
        });
        if (expired) {
            frame.close();
            return;
        }
        // 10.
        if (close || key_pressed(frame.events(), GLFW_KEY_ESCAPE)) frame.close();
    }

private:
    // Declared before load_ and link_file_, because members are initialised in declaration order
    // and both are built from it.
    std::string path_;
    PictureLoad load_;
    ViewerEffects effects_;
    ClipboardJobs clipboard_;
    TextureJobs textures_;
    double last_hover_;
    bool pointer_was_inside_ = false;
    std::shared_ptr<const Image> pixels_;
    std::shared_ptr<const std::string> png_;
    TextureSlot texture_;
    WindowDrag drag_;
    LinkFile link_file_;
};

}  // namespace
}  // namespace viewer

std::unique_ptr<ui::App> create_thumbnail_window(ui::CreationContext& ctx, const std::string& png_path) {
    return std::make_unique<viewer::ThumbnailWindow>(ctx, png_path, viewer::ViewerEffects::system());
}

}  // namespace veltrane
