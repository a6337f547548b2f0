#pragma once
// What the three viewer windows share: textures shown at their exact size, the system opener and
// the start of other windows, key tests on the frame's events, the window drag and soft shadows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "image/image.h"
#include "ui_kit/host.h"
#include "viewer/pictures.h"
#include "viewer/texture_jobs.h"
#include "ui_kit/wheel.h"

namespace veltrane::viewer {

// A texture made for one pixel size; rebuilt when the size it is shown at changes.
struct TextureSlot {
    ui::Texture texture;
    PixelSize size;
    bool linear = false;       // the texture's current filter
    void reset() {
        texture = ui::Texture();
        size = {};
    }
};

// The texture for the rectangle (points) at the window's pixels per point.
TexturePlan texture_plan(ImVec2 min, ImVec2 size);
// Paints the slot's texture into the plan's rectangle; with `upload`, first replaces it with those
// pixels as they are (sampled linearly when the plan's size is not theirs).
void show_texture(TextureSlot& slot, ImDrawList* painter, const TexturePlan& plan, const Image* upload = nullptr);

// Paints `pixels` into the rectangle (points) with a texture at the rectangle's exact physical
// size, made on the first call and again only when that size changes. Returns the painted
// rectangle (on whole pixels).
TexturePlan viewer_texture(TextureSlot& slot, ImDrawList* painter, const Image& pixels, ImVec2 min, ImVec2 size);
// The same with the shrinking done on the worker: until the texture for a new size is there, the
// previous one is painted stretched (nothing when there is none). True when the texture made for
// this exact size was painted.
// With `build` false (the window is being resized) the previous texture is painted stretched
// and nothing new is asked of the worker.
bool viewer_texture(TextureSlot& slot, ImDrawList* painter, const std::shared_ptr<const Image>& pixels, ImVec2 min,
                    ImVec2 size, TextureJobs& jobs, std::uint64_t key, bool build = true);

// The picture of a window that shows one file, loaded off this thread: a failed load closes the
// window, and while it loads only Escape (which closes it) does anything. True once the picture
// is ready; `pixels` and `png` are taken from the load the first time.
bool picture_ready(ui::Frame& frame, PictureLoad& load, std::shared_ptr<const Image>& pixels,
                   std::shared_ptr<const std::string>& png);

// Side effects of the viewer windows, with the system's own as defaults.
struct ViewerEffects {
    // Hands a file, folder or link to the system opener; failures are ignored.
    std::function<void(const std::string&)> open;
    // Starts another window process of this program; it is not waited for.
    std::function<void(std::string_view flag, std::optional<std::string> path)> spawn;
    static ViewerEffects system();
};

// A key press (not a repeat) among the frame's events.
bool key_pressed(const std::vector<ui::Event>& events, int key, int required_mods = 0);
// Ctrl or Super held (the Command key of the shortcuts).
bool command_held(int mods);

// Moves the window with the pointer while the primary button, pressed inside the drag area,
// stays down. The pointer's screen position is asked of the X server, so the window's own moves
// do not feed back into the drag.
class WindowDrag {
public:
    // `area_hovered`: the pointer is over the draggable region this frame.
    void update(ui::Frame& frame, bool area_hovered);
    bool dragging() const { return dragging_; }
    // The window moved since the last press: its release is no click.
    bool moved_since_press() const { return moved_; }

private:
    bool pressed_ = false, dragging_ = false, moved_ = false;
    ImVec2 press_pos_{0, 0};
    ui::Vec2 start_root_, start_win_;  // the pointer and the window at the press, points on the screen
};

// A blurred drop shadow under a rounded rectangle, drawn as stacked translucent layers.
void soft_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, ImVec2 offset, float blur,
                 ImU32 colour);

// 0xRRGGBB with an alpha.
ImU32 colour_of(std::uint32_t rgb, std::uint8_t alpha = 255);

}  // namespace veltrane::viewer
