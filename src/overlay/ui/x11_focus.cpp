#include "overlay/ui/x11_focus.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/x11.h"
#include "platform/xlib.h"
#include "base/thread.h"

namespace veltrane {

KeepAbove::KeepAbove(unsigned long window, bool over_popups) {
    auto conn = X11Connection::open();  // its errors are recorded, never fatal
    if (!conn) return;
    Display* d = conn->display();
    XSelectInput(d, conn->root(), SubstructureNotifyMask);
    XRaiseWindow(d, window);
    XSync(d, False);  // watching before the caller goes on: a window mapped after this is seen
    // Without a thread to spare the window is only raised once.
    (void)try_start_detached("keep-above", [c = std::move(*conn), window, over_popups, alive = alive_]() mutable {
        Display* dpy = c.display();
        const auto own = static_cast<std::uint32_t>(getpid());
        // Two windows that both insist on the top would raise each other for ever: a few
        // raises a second at most.
        auto window_start = std::chrono::steady_clock::now();
        int raises = 0;
        while (alive->load()) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (!alive->load()) break;
            ::Window other = 0;
            bool popup = false;
            if (ev.type == MapNotify) other = ev.xmap.window, popup = ev.xmap.override_redirect;
            else if (ev.type == ConfigureNotify) other = ev.xconfigure.window, popup = ev.xconfigure.override_redirect;
            if (other == 0 || other == window || popup != over_popups) continue;
            if (popup && window_pid(dpy, other) == own) continue;  // our own popups stay above
            const auto now = std::chrono::steady_clock::now();
            if (now - window_start > std::chrono::seconds(1)) window_start = now, raises = 0;
            if (++raises > 20) continue;
            XRaiseWindow(dpy, window);
            XFlush(dpy);
        }
    });
}

// The thread may be waiting for the next event: it stops at it and closes its connection.
KeepAbove::~KeepAbove() { alive_->store(false); }

}  // namespace veltrane
