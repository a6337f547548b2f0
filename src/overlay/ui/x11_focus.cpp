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

void sync_display(void* display) {
    if (auto* dpy = static_cast<Display*>(display)) XSync(dpy, False);
}

}  // namespace veltrane
