// The threads that watch a window on X connections of their own (ui_kit/host_internal.h):
//   TopKeeper       raises an on-top window over windows mapped later, where no window manager runs
//   AttentionGuard  takes _NET_WM_STATE_DEMANDS_ATTENTION off a window that skips the taskbar
#include <algorithm>

#include "base/thread.h"
#include "platform/x11.h"
#include "ui_kit/host_internal.h"

namespace veltrane::ui {

// ---- Staying on top without a window manager ---------------------------------------------------

namespace {

// Another on-top window (a pin, the thumbnail) may stay above: the newest of them is on top,
// as a window manager stacks them.
bool wants_to_be_on_top(Display* d, ::Window other) {
    auto state = read_property(d, other, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM);
    if (!state) return false;
    const unsigned long above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    for (unsigned long a : property_longs(*state))
        if (a == above) return true;
    return false;
}

void keep_on_top(Display* d, ::Window w, const std::atomic<bool>& alive) {
    while (alive.load()) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (!alive.load()) break;
        if (ev.type == MapNotify && ev.xmap.window != w && !ev.xmap.override_redirect &&
            !wants_to_be_on_top(d, ev.xmap.window)) {
            XRaiseWindow(d, w);
            XFlush(d);
        }
    }
}

}  // namespace

TopKeeper::TopKeeper(::Window w) {
    auto conn = X11Connection::open();  // its errors are recorded, never fatal
    if (!conn) return;
    Display* d = conn->display();
    const ::Window root = DefaultRootWindow(d);
    if (auto wm = read_property(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)); wm && wm->items > 0)
        return;  // the window manager keeps it above
    XSelectInput(d, root, SubstructureNotifyMask);
    // In force before the window's first frame: a window that another client maps after that is
    // seen (a flush alone may leave the request unread while that client's map goes first).
    XSync(d, False);
    (void)try_start_detached("keep-on-top", [c = std::move(*conn), w, alive = alive_]() mutable {
        keep_on_top(c.display(), w, *alive);
    });
}

// ---- Never asking for attention ------------------------------------------------------------------

namespace {

void clear_attention(Display* d, ::Window w) {
    const Atom net_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom attention = XInternAtom(d, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    auto state = read_property(d, w, net_state, XA_ATOM);
    if (!state) return;
    const auto atoms = property_longs(*state);
    if (std::find(atoms.begin(), atoms.end(), attention) == atoms.end()) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = net_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // remove
    e.xclient.data.l[1] = static_cast<long>(attention);
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

void guard_attention(Display* d, ::Window w, const std::atomic<bool>& alive) {
    const Atom net_state = XInternAtom(d, "_NET_WM_STATE", False);
    while (alive.load()) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (!alive.load() || ev.type == DestroyNotify) break;
        if (ev.type == PropertyNotify && ev.xproperty.atom == net_state && ev.xproperty.state == PropertyNewValue)
            clear_attention(d, w);
    }
}

}  // namespace

AttentionGuard::AttentionGuard(::Window w) {
    auto conn = X11Connection::open();
    if (!conn) return;
    Display* d = conn->display();
    XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    XFlush(d);
    clear_attention(d, w);
    (void)try_start_detached("attention", [c = std::move(*conn), w, alive = alive_]() mutable {
        guard_attention(c.display(), w, *alive);
    });
}

}  // namespace veltrane::ui
