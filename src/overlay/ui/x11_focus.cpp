#include "overlay/ui/x11_focus.h"

#include <system_error>
#include <thread>

#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane {

bool take_keyboard(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || !window) return false;
    X11Connection::trap_errors();  // a focus request that races the map must not end us
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    int r = XGrabKeyboard(dpy, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(dpy);
    return r == GrabSuccess;
}

void release_keyboard(void* display) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy) return;
    XUngrabKeyboard(dpy, CurrentTime);
    XFlush(dpy);
}

void raise_window(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || !window) return;
    XRaiseWindow(dpy, window);
    XFlush(dpy);
}

KeepAbove::KeepAbove(unsigned long window) {
    auto conn = X11Connection::open();  // its errors are recorded, never fatal
    if (!conn) return;
    Display* d = conn->display();
    XSelectInput(d, conn->root(), SubstructureNotifyMask);
    XRaiseWindow(d, window);
    XFlush(d);
    try {
        std::thread([c = std::move(*conn), window, alive = alive_]() mutable {
            Display* dpy = c.display();
            while (alive->load()) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (!alive->load()) break;
                const bool other_came_up =
                    (ev.type == MapNotify && ev.xmap.window != window && !ev.xmap.override_redirect) ||
                    (ev.type == ConfigureNotify && ev.xconfigure.window != window && !ev.xconfigure.override_redirect);
                if (other_came_up) {
                    XRaiseWindow(dpy, window);
                    XFlush(dpy);
                }
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

// The thread may be waiting for the next event: it stops at it and closes its connection.
KeepAbove::~KeepAbove() { alive_->store(false); }

void sync_display(void* display) {
    if (auto* dpy = static_cast<Display*>(display)) XSync(dpy, False);
}

}  // namespace veltrane
