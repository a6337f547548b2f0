#pragma once
// A freshly started X server pays extra for its first full-screen write: a benchmark that
// measures drawing on the screen covers it once with a window of its own before it starts.
#include <X11/Xlib.h>

namespace veltrane::bench {

inline void paint_screen_once(Display* d) {
    const int s = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x808080;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, s), DisplayHeight(d, s), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, w);
    XSync(d, False);
    XDestroyWindow(d, w);
    XSync(d, False);
}

}  // namespace veltrane::bench
