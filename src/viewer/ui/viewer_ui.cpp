/*
 * Decides when a window's texture has to be made again, and turns frame events into key presses
 * and window moves. A plan holds the painted rectangle and the target size in pixels; a slot whose
 * recorded size differs from that target is out of date. Shrunk pictures are made either on the
 * spot or by a worker that is polled on later frames. The GL calls need the window's context to be
 * current.
 */
#include "viewer/ui/viewer_ui.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "launch/launch.h"
#include "base/process.h"

namespace veltrane::viewer {

namespace {

// The flag mirrors the filter set in GL, so that callers can skip a needless change.
void set_filter(TextureSlot& slot, bool linear) {
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, slot.texture.gl_id());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    slot.linear = linear;
}

// The recorded size is the target, not that of the uploaded pixels: a 100x100 picture enlarged to
// 200x200 is stored as 200x200, so the next frame finds the slot current. The filter comes last
// because it binds the texture just moved in.
void store(TextureSlot& slot, const Image& pixels, PixelSize target, bool linear) {
    ui::Texture texture;
    texture.upload(pixels);
    slot.texture = std::move(texture);
    slot.size = target;
    set_filter(slot, linear);
}

void paint(const TextureSlot& slot, ImDrawList* painter, const TexturePlan& plan) {
    if (painter == nullptr || slot.texture.empty()) return;
    painter->AddImage(slot.texture.imgui_id(), ImVec2(plan.rect.min.x, plan.rect.min.y), ImVec2(plan.rect.max.x, plan.rect.max.y),
                      ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
}

TexturePlan plan_for(ImVec2 min, ImVec2 size) {
    float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    if (!(scale > 0)) scale = 1;
    return plan_texture({min.x, min.y}, {size.x, size.y}, scale);
}

}  // namespace

TexturePlan texture_plan(ImVec2 min, ImVec2 size) { return plan_for(min, size); }

void show_texture(TextureSlot& slot, ImDrawList* painter, const TexturePlan& plan, const Image* upload) {
    if (upload != nullptr && !upload->empty())
        store(slot, *upload, plan.target, plan.target != PixelSize{upload->width, upload->height});
    else if (!slot.texture.empty() && slot.size != plan.target && !slot.linear)
        set_filter(slot, true);  // shown stretched until the pixels for this size come
    paint(slot, painter, plan);
}

TexturePlan viewer_texture(TextureSlot& slot, ImDrawList* painter, const Image& pixels, ImVec2 min, ImVec2 size) {
    const TexturePlan plan = plan_for(min, size);
    if (pixels.empty()) return plan;
    if (slot.texture.empty() || slot.size != plan.target) {
        // Resampled here on the calling thread; an empty result means the original pixels are
        // uploaded instead.
        TextureContent content = texture_content(pixels, plan.target);
        store(slot, content.resampled.empty() ? pixels : content.resampled, plan.target,
              content.filter == TextureFilter::Linear);
    }
    paint(slot, painter, plan);
    return plan;
}

bool viewer_texture(TextureSlot& slot, ImDrawList* painter, const std::shared_ptr<const Image>& pixels, ImVec2 min,
                    ImVec2 size, TextureJobs& jobs, std::uint64_t key, bool build) {
    const TexturePlan plan = plan_for(min, size);
    if (!pixels || pixels->empty()) return false;
    if (slot.texture.empty() || slot.size != plan.target) {
        const bool shrink = plan.target.width < pixels->width || plan.target.height < pixels->height;
        // An empty slot has nothing to stretch, so the first texture is made even when build is
        // false.
        if (!build && !slot.texture.empty()) {
            if (!slot.linear) set_filter(slot, true);
            paint(slot, painter, plan);
            return false;
        }
        if (!shrink) {
            // Pixels used as they are: nothing to wait for.
            store(slot, *pixels, plan.target, plan.target != PixelSize{pixels->width, pixels->height});
        } else if (auto made = jobs.take(key, plan.target)) {
            store(slot, *made, plan.target, false);
        } else {
            // While the job is pending, later frames come back here without asking again and paint
            // the old texture stretched. An 800x600 picture shown at 400x300 takes this path, one
            // shown at 1600x1200 does not.
            if (!jobs.pending(key, plan.target)) jobs.request(key, pixels, plan.target);
            if (!slot.linear && !slot.texture.empty()) set_filter(slot, true);
            paint(slot, painter, plan);
            return false;
        }
    }
    paint(slot, painter, plan);
    return true;
}

ViewerEffects ViewerEffects::system() {
    ViewerEffects e;
    e.open = [](const std::string& target) { (void)spawn_detached({"xdg-open", target}); };
    e.spawn = [](std::string_view flag, std::optional<std::string> path) { spawn_self_with_flag(flag, path); };
    return e;
}

bool command_held(int mods) { return (mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0; }

// The modifier bits are alternatives: Control and Super passed together accept either one. With 0
// the modifiers are ignored, so Shift+Escape passes for Escape.
bool key_pressed(const std::vector<ui::Event>& events, int key, int required_mods) {
    for (const auto& e : events) {
        if (e.kind != ui::Event::Kind::Key || e.key != key || e.action != ui::Event::Press) continue;
        if (required_mods == 0 || (e.mods & required_mods) != 0) return true;
    }
    return false;
}

// False tells the caller to draw nothing this frame, whether the window is closing or still
// waiting.
bool picture_ready(ui::Frame& frame, PictureLoad& load, std::shared_ptr<const Image>& pixels,
                   std::shared_ptr<const std::string>& png) {
    switch (load.state()) {
        case PictureLoad::State::Failed: frame.close(); return false;
        case PictureLoad::State::Loading:
            if (key_pressed(frame.events(), GLFW_KEY_ESCAPE)) frame.close();
            return false;
        case PictureLoad::State::Ready: break;
    }
    if (!pixels) {
        pixels = load.pixels();
        png = load.png();
    }
    return true;
}

void WindowDrag::update(ui::Frame& frame, bool area_hovered) {
    ui::Host& host = frame.host();
    bool moved = false;
    // Works from the positions at the press, so errors of single steps do not add up. A window at
    // (100, 50) pressed at (20, 10) starts from (120, 60) on the screen; a pointer now at (150,
    // 80) puts the window at (130, 70).
    auto follow = [&] {
        if (auto p = host.pointer_on_screen())
            host.move({start_win_.x + (p->x - start_root_.x), start_win_.y + (p->y - start_root_.y)});
        moved = false;
    };
    for (const auto& e : frame.events()) {
        if (e.kind == ui::Event::Kind::Button && e.button == GLFW_MOUSE_BUTTON_LEFT) {
            if (e.action == ui::Event::Press && area_hovered) {
                pressed_ = true;
                moved_ = false;
                press_pos_ = ImVec2(e.pos.x, e.pos.y);
                // The window stands still at the press: its position plus the press is the
                // pointer on the screen, where the drag starts from.
                start_win_ = host.position();
                start_root_ = {start_win_.x + e.pos.x, start_win_.y + e.pos.y};
            } else if (e.action == ui::Event::Release) {
                // GLFW drops a motion that leaves the pointer where it was in the window (which
                // moved with it), so the release takes the pointer's last place itself.
                if (dragging_) follow();
                // moved_ stays set after the release, so a click test later in the same frame
                // still sees the drag.
                pressed_ = dragging_ = false;
            }
        } else if (e.kind == ui::Event::Kind::Motion && pressed_) {
            // Under 3 points of travel the press stays a click: (3, 0) starts the drag, (2, 2) at
            // about 2.8 does not. The bound on x keeps a hugely negative position from starting
            // one.
            if (!dragging_ && std::hypot(e.pos.x - press_pos_.x, e.pos.y - press_pos_.y) >= 3.0f &&
                e.pos.x > -1e30f) {
                dragging_ = moved_ = true;
            }
            moved = true;
        } else if (e.kind == ui::Event::Kind::Focus && !e.focused) {
            pressed_ = dragging_ = false;
        }
    }
    if (dragging_ && moved) follow();
}

void soft_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, ImVec2 offset, float blur, ImU32 colour) {
    const int alpha = static_cast<int>((colour >> IM_COL32_A_SHIFT) & 0xFF);
    if (alpha == 0 || painter == nullptr) return;
    constexpr int kLayers = 8;
    const ImU32 rgb = colour & ~IM_COL32_A_MASK;
    // Splits the alpha over the layers, rounded up: 40 becomes 5 and 120 becomes 15. The early
    // return for zero matters, as the floor of 1 would still paint a shadow.
    const int layer_alpha = std::max(1, (alpha + kLayers - 1) / kLayers);
    for (int i = kLayers; i >= 1; --i) {
        // With a blur of 32 the layers reach from 16 points out down to 2; more of them overlap
        // near the rectangle, which darkens the shadow there.
        const float grow = blur * 0.5f * static_cast<float>(i) / kLayers;
        painter->AddRectFilled(ImVec2(min.x + offset.x - grow, min.y + offset.y - grow),
                               ImVec2(max.x + offset.x + grow, max.y + offset.y + grow),
                               rgb | (static_cast<ImU32>(layer_alpha) << IM_COL32_A_SHIFT), radius + grow);
    }
}

// 0x161619 gives red 22, green 22 and blue 25.
ImU32 colour_of(std::uint32_t rgb, std::uint8_t alpha) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

}  // namespace veltrane::viewer
