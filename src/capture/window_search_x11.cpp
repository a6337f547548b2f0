// The X11 display behind the screen tools.
#include <algorithm>

#include "capture/window_search.h"

#include "capture/capture.h"
#include "platform/screen.h"

namespace veltrane {

namespace {

// Every call takes the process's shared X connection for its own duration.
class X11Screen final : public Screen {
public:
    std::vector<ListedWindow> visible_windows() override {
        // The guard is a local, so the connection stays locked until return, while the windows are
        // being copied into the list.
        auto screen = lock_shared_x11_screen();
        if (!screen) return {};
        auto windows = (*screen)->windows();
        // A missing display and a refused window list both end as an empty list, since this method
        // has no way to report an error.
        if (!windows) return {};
        std::vector<ListedWindow> list;
        for (const WindowInfo& w : *windows) {
            // Unmapped windows (iconified ones included) are not on the screen; unnamed ones
            // (menus, tooltips, helpers) are not windows a user would name.
            if (!w.viewable || !w.name) continue;
            // The order of windows() is kept, and the minimised flag can be a constant because
            // unmapped windows were skipped above.
            list.push_back(ListedWindow{w.id, w.name, w.class_name, {w.bounds.width, w.bounds.height}, false});
        }
        return list;
    }

    Result<Image> capture_window(std::uint64_t id) override {
        auto screen = lock_shared_x11_screen();
        if (!screen) return fail(screen.error());
        return (*screen)->capture_window(id);
    }

    Result<std::vector<MonitorInfo>> monitors() override {
        auto screen = lock_shared_x11_screen();
        if (!screen) return fail(screen.error());
        auto list = (*screen)->monitors();
        if (!list) return fail(list.error());
        // The main monitor is recognised by its address inside *list, so the loop must bind m by
        // reference and leave the list unchanged; a copy would never compare equal.
        const Monitor* main = main_monitor(*list);
        std::vector<MonitorInfo> out;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Monitor& m = (*list)[i];
            // A nameless monitor at position 1 becomes "Unknown Monitor 1", and its index is also
            // 1.
            out.push_back(MonitorInfo{m.name.empty() ? fmt::format("Unknown Monitor {}", i) : m.name, i, m.bounds,
                                      1.0f, &m == main});
        }
        return out;
    }

    Result<Image> capture_monitor_area(const MonitorInfo& monitor) override {
        auto screen = lock_shared_x11_screen();
        if (!screen) return fail(screen.error());
        return (*screen)->capture_area(monitor.bounds);
    }

    Result<Image> capture_main_display() override {
        // The leading :: reaches the free function; without it the name would mean this member.
        auto shot = ::veltrane::capture_main_display();
        if (!shot) return fail(shot.error());
        return std::move(shot->image);
    }
};

// Borrowed, not owned: the object must outlive its use here, until set_screen replaces it.
Screen* g_override = nullptr;

}  // namespace

void set_screen(Screen* source) { g_override = source; }

Screen& default_screen() {
    // Looked up on each call, so a change affects later calls but not references already handed
    // out.
    if (g_override) return *g_override;
    static X11Screen screen;
    return screen;
}

}  // namespace veltrane
