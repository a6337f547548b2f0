#pragma once
// The rectangles of the windows a click on the frozen screen may pick, filled once by a thread
// of their own right after the capture.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "overlay/geometry.h"
#include "platform/screen.h"

namespace veltrane {

// Rectangles in the overlay's points, relative to the captured display's top-left corner,
// front-most first. Empty until the thread has filled it (or when nothing can be picked).
struct WindowList {
    std::mutex mutex;
    std::vector<Rect> rects;
};

struct WindowListJob {
    std::shared_ptr<WindowList> list;
    ScreenPoint display;        // the captured display's top-left corner
    float scale_factor = 1.0f;  // its pixels per point
};

// The pickable windows of a screen as the overlay's rectangles: windows without a readable name
// and the windows of process `own` are left out, the rest filtered by next_pickable_window.
std::vector<Rect> pickable_window_rects(ScreenSource& screen, pid_t own, ScreenPoint display, float scale_factor);

// Fills the job's list once from the X server and ends.
void list_windows_thread(WindowListJob job);
void list_windows_thread(WindowListJob job, ScreenSource& screen, pid_t own);

// Starts list_windows_thread on a detached thread ("failed to spawn thread" when it cannot).
void spawn_window_list(std::shared_ptr<WindowList> list, ScreenPoint display, float scale_factor);

}  // namespace veltrane
