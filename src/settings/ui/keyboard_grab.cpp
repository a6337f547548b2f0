/*
 * Takes and releases an X11 keyboard grab; a null display makes both calls do nothing.
 */
#include "settings/ui/keyboard_grab.h"

#include <X11/Xlib.h>

namespace veltrane::settings {

bool grab_keyboard(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    if (d == nullptr) return false;
    const bool ok = XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XFlush(d);
    return ok;
}

void ungrab_keyboard(void* display) {
    auto* d = static_cast<Display*>(display);
    if (d == nullptr) return;
    XUngrabKeyboard(d, CurrentTime);
    // Without the flush the release could sit in Xlib's buffer and the keyboard stay held.
    XFlush(d);
}

}  // namespace veltrane::settings
