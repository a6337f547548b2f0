#pragma once
// Picture of the main display, its size, and the windows a click in the capture overlay may pick.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "image/image.h"
#include "platform/screen.h"

namespace veltrane {

struct CaptureResult {
    Image image;          // the display's full pixel resolution
    ScreenPoint origin;   // the display's top-left corner on the X screen
    float scale = 1.0f;   // pixels per point, at least 0.5
};

// The main display (the primary monitor, else the first). Errors: "no monitor found", the
// monitor list's own error, or the capture's.
Result<CaptureResult> capture_main_display();
Result<CaptureResult> capture_main_display(ScreenSource& screen);

// (width, height) of the main display in points; (1280, 800) when it cannot be found.
SizeF main_display_size_hint();
SizeF main_display_size_hint(ScreenSource& screen);

// The windows shorter or narrower than this are never picked.
inline constexpr std::uint32_t MIN_PICKABLE_SIDE = 24;

// The state of the pickable-window iterator: window ids in the caller's order (front-most first)
// and the id of the process whose own windows are left out.
struct PickableWindows {
    PickableWindows(std::vector<WindowId> ids, pid_t own, ScreenSource* source = nullptr)
        : windows(std::move(ids)), own_pid(own), screen(source) {}

    std::vector<WindowId> windows;
    pid_t own_pid = 0;
    std::size_t next = 0;
    // The screen to ask; when null the X server of DISPLAY is opened on the first step.
    ScreenSource* screen = nullptr;
    std::unique_ptr<ScreenSource> owned_screen;
};

// One step: the bounds of the next window of the list that a click may pick (its frame, when the
// window manager framed it), nothing when the list is exhausted. Windows that cannot be looked up
// are skipped. Bounds in points.
std::optional<ScreenRect> next_pickable_window(PickableWindows& state);

}  // namespace veltrane
