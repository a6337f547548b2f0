/*
 * Turns a screen's windows into overlay rectangles on a detached thread. The job passed to it
 * shares ownership of the list, so the list outlives a caller that drops it. The thread opens its
 * own X connection and publishes the finished result under the list's mutex, which readers must
 * take too.
 */
#include "overlay/window_list.h"

#include <unistd.h>

#include <thread>

#include "base/error.h"
#include "base/thread.h"
#include "capture/capture.h"

namespace veltrane {

std::vector<Rect> pickable_window_rects(ScreenSource& screen, pid_t own, ScreenPoint display, float scale_factor) {
    std::vector<Rect> out;
    auto windows = screen.windows();
    if (!windows) return out;
    std::vector<WindowId> ids;
    for (const auto& w : *windows)
        if (w.name) ids.push_back(w.id);
    PickableWindows it(std::move(ids), own, &screen);
    // Window bounds and the display origin are root pixels; the overlay spreads the display over
    // its own points, scale_factor pixels each.
    const float s = scale_factor > 0 ? scale_factor : 1.0f;
    while (auto b = next_pickable_window(it)) {
        // Widened to 64 bits so the subtraction cannot overflow. With x 2920, display.x 1920 and s
        // 2 this gives 500; a window starting left of the display gets a negative x.
        float x = static_cast<float>(std::int64_t(b->x) - display.x) / s;
        float y = static_cast<float>(std::int64_t(b->y) - display.y) / s;
        out.push_back(Rect{{x, y}, {x + static_cast<float>(b->width) / s, y + static_cast<float>(b->height) / s}});
    }
    return out;
}

void list_windows_thread(WindowListJob job, ScreenSource& screen, pid_t own) {
    // Collected before locking, so readers never wait on the window queries.
    auto rects = pickable_window_rects(screen, own, job.display, job.scale_factor);
    std::lock_guard lock(job.list->mutex);
    job.list->rects = std::move(rects);
}

void list_windows_thread(WindowListJob job) {
    auto screen = open_x11_screen(false);
    // On failure the list stays empty, as if nothing were pickable.
    if (!screen) return;
    list_windows_thread(std::move(job), **screen, getpid());
}

void spawn_window_list(std::shared_ptr<WindowList> list, ScreenPoint display, float scale_factor) {
    WindowListJob job{std::move(list), display, scale_factor};
    start_detached("window-list", [job = std::move(job)]() mutable { list_windows_thread(std::move(job)); });
}

}  // namespace veltrane
