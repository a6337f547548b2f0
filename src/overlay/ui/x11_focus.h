#pragma once
// Keeping the overlay above other windows (kept apart: Xlib's macros clash with our names); its
// keyboard grab, raise and sync are the host's (ui_kit/host.h).
#include <atomic>
#include <memory>

namespace veltrane {

// Keeps a window above the other windows while it lives: a window mapped or restacked over it (a
// browser that a window manager brings forward) puts it back on top. Popups (override-redirect
// windows: menus, tooltips) are left above it; with `over_popups` it is the other way round: only
// other programs' popups (a panel's open menu) are covered again, managed windows are left to the
// window manager. It watches on a connection and thread of its own.
class KeepAbove {
public:
    explicit KeepAbove(unsigned long window, bool over_popups = false);
    ~KeepAbove();
    KeepAbove(const KeepAbove&) = delete;
    KeepAbove& operator=(const KeepAbove&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace veltrane
