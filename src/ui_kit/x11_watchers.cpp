// The threads that watch a window on X connections of their own (ui_kit/host_internal.h):
//   TopKeeper       raises a window over the windows (or popups) mapped or restacked over it later
//   AttentionGuard  takes _NET_WM_STATE_DEMANDS_ATTENTION off a window that skips the taskbar
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/thread.h"
#include "platform/x11.h"
#include "ui_kit/host_internal.h"

namespace veltrane::ui {

// ---- Staying on top ------------------------------------------------------------------------------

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

// What a TopKeeper covers, and on which news.
struct TopRule {
    bool popups = false;           // popups of other programs; else managed windows (popups left above)
    bool restacks = false;         // also when one of them is restacked, not only when it is mapped
    bool yield_to_on_top = false;  // windows that ask to be on top themselves stay above
    bool raise_at_start = false;
    bool without_wm_only = false;  // nothing to do while a window manager runs
};

TopRule rule_for(StayAbove what) {
    switch (what) {
        case StayAbove::OtherWindows: return {false, true, false, true, false};
        case StayAbove::OtherPopups: return {true, true, false, true, false};
        case StayAbove::AsDescribed: break;
    }
    // A window manager keeps an always-on-top window above (_NET_WM_STATE_ABOVE).
    return {false, false, true, false, true};
}

void keep_on_top(Display* d, ::Window w, TopRule rule, const std::atomic<bool>& alive) {
    const auto own = static_cast<std::uint32_t>(getpid());
    // Two windows that both insist on the top would raise each other for ever: a few raises a
    // second at most.
    auto window_start = std::chrono::steady_clock::now();
    int raises = 0;
    while (alive.load()) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (!alive.load()) break;
        ::Window other = 0;
        bool popup = false;
        if (ev.type == MapNotify) other = ev.xmap.window, popup = ev.xmap.override_redirect;
        else if (ev.type == ConfigureNotify && rule.restacks) other = ev.xconfigure.window, popup = ev.xconfigure.override_redirect;
        if (other == 0 || other == w || popup != rule.popups) continue;
        if (popup && window_pid(d, other) == own) continue;  // our own popups stay above
        if (rule.yield_to_on_top && wants_to_be_on_top(d, other)) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start > std::chrono::seconds(1)) window_start = now, raises = 0;
        if (++raises > 20) continue;
        XRaiseWindow(d, w);
        XFlush(d);
    }
}

}  // namespace

TopKeeper::TopKeeper(::Window w, StayAbove what) {
    const TopRule rule = rule_for(what);
    auto conn = X11Connection::open();  // its errors are recorded, never fatal
    if (!conn) return;
    Display* d = conn->display();
    if (rule.without_wm_only && window_manager_running(d)) return;
    XSelectInput(d, conn->root(), SubstructureNotifyMask);
    if (rule.raise_at_start) XRaiseWindow(d, w);
    // In force before the caller goes on: a window that another client maps after that is seen
    // (a flush alone may leave the request unread while that client's map goes first). Without a
    // thread to spare the window is only raised once.
    XSync(d, False);
    (void)try_start_detached("keep-on-top", [c = std::move(*conn), w, rule, alive = alive_]() mutable {
        keep_on_top(c.display(), w, rule, *alive);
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
