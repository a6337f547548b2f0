#pragma once
// The X11 side of activating the overlay (kept apart: Xlib's macros clash with our names).
#include <atomic>
#include <memory>

namespace veltrane {

// Raises the window, gives it the input focus and grabs the keyboard. False while another
// client holds the keyboard (the shortcut's own grab while its keys are held).
bool take_keyboard(void* display, unsigned long window);
// Gives the keyboard back (a grab this client holds ends).
void release_keyboard(void* display);
// Raises the window over its siblings.
void raise_window(void* display, unsigned long window);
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

// Waits until the server has handled every request sent so far.
void sync_display(void* display);

}  // namespace veltrane
