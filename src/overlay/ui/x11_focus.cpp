#include "overlay/ui/x11_focus.h"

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

void set_on_top(void* display, unsigned long window, bool on_top) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || !window) return;
    // Without a window manager nothing stacks windows: on top means raised; the normal level
    // lets the browser of a sign-in come in front.
    // Off the top it also gives up the keyboard, which the browser needs; taking the focus again
    // (take_keyboard) grabs it back.
    if (on_top) {
        XRaiseWindow(dpy, window);
    } else {
        XUngrabKeyboard(dpy, CurrentTime);
        XLowerWindow(dpy, window);
    }
    XFlush(dpy);
}

void sync_display(void* display) {
    if (auto* dpy = static_cast<Display*>(display)) XSync(dpy, False);
}

}  // namespace veltrane
