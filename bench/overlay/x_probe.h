#pragma once
// What the overlay's screen benchmarks share: the X connection to a white screen, one pixel of the root window read
// back from the server, waiting on it, and XTest input.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>

namespace veltrane::xprobe {

inline Display* dpy = nullptr;
inline int W = 0, H = 0;  // the screen's size

// Opens the X server's display, reads its size and makes the root window white.
inline bool open_white_screen() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    W = DisplayWidth(dpy, DefaultScreen(dpy));
    H = DisplayHeight(dpy, DefaultScreen(dpy));
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), WhitePixel(dpy, DefaultScreen(dpy)));
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    return true;
}

inline unsigned long pixel(int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
}

// Milliseconds from t0 until `done`, polling the server; -1 after `limit_ms`.
inline double wait_ms(std::chrono::steady_clock::time_point t0, const std::function<bool()>& done,
                      double limit_ms = 5000) {
    using Clock = std::chrono::steady_clock;
    while (true) {
        if (done()) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (std::chrono::duration<double, std::milli>(Clock::now() - t0).count() > limit_ms) return -1;
    }
}

inline void motion(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    XFlush(dpy);
}
inline void button(bool down) {
    XTestFakeButtonEvent(dpy, 1, down, 0);
    XFlush(dpy);
}
inline void key(KeySym k, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), down, 0);
    XFlush(dpy);
}

}  // namespace veltrane::xprobe
