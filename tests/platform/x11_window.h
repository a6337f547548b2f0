#pragma once
// Test helper: top-level windows of a plain colour, created with Xlib on the test's X server.
#include <unistd.h>

#include "platform/xlib.h"

#include <cstdint>
#include <string>

namespace veltrane::testing {

class TestWindow {
public:
    // rgb is 0xRRGGBB; the window is mapped when `map` is set. A border is drawn in green.
    TestWindow(Display* dpy, int x, int y, unsigned w, unsigned h, std::uint32_t rgb, const std::string& title,
               bool map = true, unsigned border = 0)
        : dpy_(dpy) {
        XSetWindowAttributes a{};
        a.background_pixel = rgb;  // 24-bit TrueColor: the pixel value is 0xRRGGBB
        a.border_pixel = 0x00ff00;
        a.override_redirect = False;
        win_ = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, border, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWBorderPixel, &a);
        XChangeProperty(dpy, win_, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XClassHint hint{const_cast<char*>("veltest"), const_cast<char*>("VeltraneTest")};
        XSetClassHint(dpy, win_, &hint);
        long pid = getpid();
        XChangeProperty(dpy, win_, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        if (map) XMapRaised(dpy, win_);
        XSync(dpy, False);
    }
    ~TestWindow() {
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    Window id() const { return win_; }

private:
    Display* dpy_;
    Window win_;
};

}  // namespace veltrane::testing
