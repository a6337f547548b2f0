#include "capture/capture.h"

#include <algorithm>

namespace veltrane {

Result<CaptureResult> capture_main_display(ScreenSource& screen) {
    auto monitors = screen.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    const Monitor* main = main_monitor(*monitors);
    if (!main) return fail("no monitor found");
    auto image = screen.capture_area(main->bounds);
    if (!image) return std::unexpected(image.error());
    CaptureResult r;
    r.origin = {main->bounds.x, main->bounds.y};
    float points = static_cast<float>(std::max<std::uint32_t>(main->bounds.width, 1));
    r.scale = std::max(static_cast<float>(image->width) / points, 0.5f);
    r.image = std::move(*image);
    return r;
}

Result<CaptureResult> capture_main_display() {
    // This local holds the screen until the capture is done.
    auto screen = lock_shared_x11_screen();
    if (!screen) return std::unexpected(screen.error());
    return capture_main_display(**screen);
}

SizeF main_display_size_hint(ScreenSource& screen) {
    auto monitors = screen.monitors();
    if (!monitors) return {1280.0f, 800.0f};
    const Monitor* main = main_monitor(*monitors);
    if (!main) return {1280.0f, 800.0f};
    return {static_cast<float>(main->bounds.width), static_cast<float>(main->bounds.height)};
}

SizeF main_display_size_hint() {
    auto screen = open_x11_screen();
    if (!screen) return {1280.0f, 800.0f};
    return main_display_size_hint(**screen);
}

namespace {

bool contains(const ScreenRect& r, double px, double py) {
    // The right and bottom edges are outside, so a point at 1920 belongs to the monitor that
    // starts there and not to one spanning 0 to 1920.
    return px >= r.x && py >= r.y && px < double(r.x) + r.width && py < double(r.y) + r.height;
}

// The monitor a window belongs to: the first that holds its centre or overlaps it, else the
// main one.
const Monitor* monitor_of(const ScreenRect& w, const std::vector<Monitor>& monitors) {
    double cx = w.x + w.width / 2.0, cy = w.y + w.height / 2.0;
    for (const auto& m : monitors)
        if (contains(m.bounds, cx, cy) || !m.bounds.intersect(w).empty()) return &m;
    return main_monitor(monitors);
}

}  // namespace

std::optional<ScreenRect> next_pickable_window(PickableWindows& state) {
    if (!state.screen && state.next < state.windows.size()) {
        if (!state.owned_screen) {
            auto opened = open_x11_screen();
            if (!opened) {
                state.next = state.windows.size();
                return std::nullopt;
            }
            state.owned_screen = std::move(*opened);
        }
        state.screen = state.owned_screen.get();
    }
    while (state.next < state.windows.size()) {
        WindowId id = state.windows[state.next++];
        auto info = state.screen->window(id);
        if (!info) continue;
        // Windows without _NET_WM_PID (plain Xlib programs) cannot be ours: ours always set it.
        if (info->pid && *info->pid == static_cast<std::uint32_t>(state.own_pid)) continue;
        auto monitors = state.screen->monitors();
        if (!monitors) continue;
        const Monitor* display = monitor_of(info->bounds, *monitors);
        if (!display) continue;
        bool fills = info->bounds.width >= display->bounds.width && info->bounds.height >= display->bounds.height;
        if (!info->viewable && !fills) continue;
        if (info->bounds.width < MIN_PICKABLE_SIDE || info->bounds.height < MIN_PICKABLE_SIDE) continue;
        // What a click picks is the window as the user sees it: with its frame.
        return info->frame.value_or(info->bounds);
    }
    return std::nullopt;
}

}  // namespace veltrane
