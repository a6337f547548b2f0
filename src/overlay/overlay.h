#pragma once
// The capture overlay's state: the frozen screen, the selection, the window list, the colour
// picker and the editor. Plain data; the frame function (ui/overlay_window.cpp) reads it, draws,
// and feeds it the frame's input through the functions of selection.h, keys.h and picker.h.
//
// Coordinates: pointer positions, the selection and screen_rect are points of the overlay window;
// marks are pixels of the frozen image. The factor is pixel width / max(screen_rect width, 1).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"
#include "overlay/editor.h"
#include "overlay/geometry.h"
#include "overlay/selection.h"
#include "overlay/window_list.h"

namespace veltrane {

// The side effects of the overlay, with real defaults; tests replace them.
struct OverlayServices {
    std::function<Status(std::string text)> set_clipboard_text;
    std::function<Status(std::string png)> set_clipboard_png;
    // Starts this program again with a flag and a path ("" for none), not waiting for it.
    std::function<void(const std::string& flag, const std::string& path)> spawn_self;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The window list of a new capture; by default list_windows_thread on a detached thread.
    std::function<void(std::shared_ptr<WindowList>, ScreenPoint display, float scale)> spawn_window_list;
    static OverlayServices real();
};

struct PickerToast {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// Frames a hidden standby window draws before it rests.
inline constexpr int WARM_UP_FRAMES = 3;

struct OverlayApp {
    OverlayServices services = OverlayServices::real();

    std::optional<Image> screenshot;                 // the frozen RGBA image
    std::vector<std::uint32_t> recent_colours;       // most recent first; red in the low byte
    std::optional<PickerToast> picker_toast;
    DragState drag;
    std::shared_ptr<WindowList> window_list = std::make_shared<WindowList>();
    std::shared_ptr<std::atomic<bool>> capture_requested;  // standby only
    Rect screen_rect;                                 // the window's content rectangle
    std::optional<Rect> selection;
    std::optional<Rect> pending_placement;
    ScreenPoint display_origin;                      // the captured display's top-left corner
    float scale_factor = 1.0f;
    bool warmed_up = false;
    bool colour_as_rgb = false;
    EditorState editor;

    // Where the primary button went down and whether that press has become a drag.
    std::optional<Pt> press_origin;
    bool press_dragging = false;

    // Image pixels per point.
    float pixels_per_point() const;
    ImageMap map() const {
        return ImageMap{screen_rect, screenshot ? PixelSize{screenshot->width, screenshot->height} : PixelSize{}};
    }
    // The editor takes the pointer: no panel, no label being typed, not picking colours.
    bool live() const { return editor.editing() && !editor.typing() && editor.tools.tool != Tool::ColourPicker; }
};

// Whether a window waiting to cover the display is placed now: once its size is within 2 points
// of the target's, or, when that never comes, once `deadline` has passed (it is then placed at
// the size it has, so a capture never stays hidden).
bool placement_due(const Rect& screen_rect, const Rect& target, double now, double deadline);

// The record with its initial values; recent colours come from colours.txt.
std::unique_ptr<OverlayApp> new_overlay_app(std::shared_ptr<std::atomic<bool>> capture_flag,
                                            OverlayServices services = OverlayServices::real());

// The frozen image's RGBA pixel under a point; nothing off the image.
std::optional<std::array<std::uint8_t, 4>> pixel_at_pointer(const OverlayApp& app, Pt p);

// Ends the process for a broken invariant (no frozen image where one must be).
[[noreturn]] void panic_no_screenshot();

}  // namespace veltrane
