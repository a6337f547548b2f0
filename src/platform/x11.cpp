#include "platform/x11.h"


#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace veltrane {

namespace {

// Errors arrive on the thread that waits for the server's answer; every thread uses its own
// connection, so a per-thread record is exact.
thread_local int t_first_error = 0;

// Takes the place of Xlib's exit(1) after a fatal I/O error; Xlib then fails the call in hand.
void note_lost_connection(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// The connections that survive_io_errors() was called on, and the handler that was in place
// before ours (Xlib's own, or a toolkit's), which keeps serving every other connection.
std::mutex g_surviving_mutex;
std::vector<Display*> g_surviving;
XIOErrorHandler g_previous_io_handler = nullptr;
// The status a window process ends with when a connection that does not survive breaks; -1: hand
// it to the previous handler.
std::atomic<int> g_lost_server_status{-1};

bool is_surviving(Display* dpy) {
    std::lock_guard lock(g_surviving_mutex);
    return std::find(g_surviving.begin(), g_surviving.end(), dpy) != g_surviving.end();
}

// The previous handler ends the process itself; for a surviving connection this one only
// reports, and Xlib then calls the connection's exit handler, which returns.
int report_io_error(Display* dpy) {
    if (!is_surviving(dpy)) {
        if (const int status = g_lost_server_status.load(); status >= 0) {
            // Xlib's own handler would call exit(), whose handlers (the GL driver's among them)
            // would run while this or another thread is inside Xlib or the driver.
            std::fprintf(stderr, "veltrane: lost the connection to the X server %s (it exited or restarted)\n",
                         DisplayString(dpy));
            exit_between_writes(status);
        }
        if (g_previous_io_handler) return g_previous_io_handler(dpy);
    }
    std::fprintf(stderr, "X connection to %s broken (the server exited or restarted)\n", DisplayString(dpy));
    return 0;
}

// Puts report_io_error in place; the handler found there the first time serves the connections
// it does not take.
void install_io_handler() {
    std::lock_guard lock(g_surviving_mutex);
    const XIOErrorHandler previous = XSetIOErrorHandler(report_io_error);
    if (previous != report_io_error && g_previous_io_handler == nullptr) g_previous_io_handler = previous;
}

// Our own connections (those open() made); a toolkit's handler serves every other one.
std::mutex g_own_mutex;
std::vector<Display*> g_own;
std::atomic<XErrorHandler> g_toolkit_handler{nullptr};

bool is_own(Display* dpy) {
    std::lock_guard lock(g_own_mutex);
    return std::find(g_own.begin(), g_own.end(), dpy) != g_own.end();
}

int record_error(Display* dpy, XErrorEvent* e) {
    // GDK traps and reports the errors of its own display; it would swallow ours (a BadAccess of a
    // taken shortcut), so it sees only the displays that are not ours.
    if (XErrorHandler toolkit = g_toolkit_handler.load(); toolkit && !is_own(dpy)) return toolkit(dpy, e);
    if (t_first_error == 0) t_first_error = e->error_code ? e->error_code : -1;
    return 0;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) append_utf8(out, c);
    return out;
}

}  // namespace

void X11Connection::trap_errors() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_error);
    });
}

void X11Connection::trap_errors_after_toolkit() {
    trap_errors();
    const XErrorHandler previous = XSetErrorHandler(record_error);
    if (previous != record_error) g_toolkit_handler.store(previous);
}

Result<X11Connection> X11Connection::open() {
    trap_errors();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        const char* name = std::getenv("DISPLAY");
        return failf("XOpenDisplay failed: cannot open display \"{}\"", name ? name : "");
    }
    {
        std::lock_guard lock(g_own_mutex);
        g_own.push_back(d);
    }
    return X11Connection(d);
}

X11Connection& X11Connection::operator=(X11Connection&& o) noexcept {
    if (this != &o) {
        close();
        dpy_ = o.dpy_;
        lost_ = std::move(o.lost_);
        o.dpy_ = nullptr;
    }
    return *this;
}

X11Connection::~X11Connection() { close(); }

void X11Connection::close() {
    // Closing a connection whose server has gone would talk to it; it is left as it is.
    if (lost()) abandon();
    if (!dpy_) return;
    if (lost_) {
        std::lock_guard lock(g_surviving_mutex);
        std::erase(g_surviving, dpy_);
    }
    {
        std::lock_guard lock(g_own_mutex);
        std::erase(g_own, dpy_);
    }
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
}

void X11Connection::abandon() {
    // The Display keeps pointing at the flag.
    if (dpy_) static_cast<void>(lost_.release());
    dpy_ = nullptr;
}

void X11Connection::survive_io_errors() {
    if (!dpy_ || lost_) return;
    static std::once_flag once;
    std::call_once(once, install_io_handler);
    {
        std::lock_guard lock(g_surviving_mutex);
        g_surviving.push_back(dpy_);
    }
    lost_ = std::make_unique<std::atomic<bool>>(false);
    XSetIOErrorExitHandler(dpy_, note_lost_connection, lost_.get());
}

void X11Connection::end_process_when_server_goes(int status) {
    g_lost_server_status.store(status);
    install_io_handler();
}

Atom X11Connection::atom(const char* name, bool only_if_exists) const {
    return XInternAtom(dpy_, name, only_if_exists ? True : False);
}

int X11Connection::sync_and_take_error() const {
    XSync(dpy_, False);
    int e = t_first_error;
    t_first_error = 0;
    return e;
}

std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type) {
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Ask for up to 64 MiB of items; window properties are far smaller.
    int rc = XGetWindowProperty(dpy, w, name, 0, 16 << 20, False, type, &p.type, &p.format, &p.items,
                                &after, &data);
    // A property of another type than the one asked for comes back without its data.
    if (rc != Success || p.type == None || (type != AnyPropertyType && p.type != type)) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::size_t unit = p.format == 8 ? 1 : p.format == 16 ? sizeof(short) : sizeof(long);
    if (data) p.data.assign(data, data + p.items * unit);
    if (data) XFree(data);
    return p;
}

std::vector<unsigned long> property_longs(const Property& p) {
    std::vector<unsigned long> out;
    if (p.format != 32) return out;
    out.resize(p.items);
    for (unsigned long i = 0; i < p.items; ++i) {
        long v;
        std::memcpy(&v, p.data.data() + i * sizeof(long), sizeof(long));
        out[i] = static_cast<unsigned long>(v) & 0xffffffffUL;
    }
    return out;
}

std::optional<std::string> window_name(Display* dpy, Window w) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (auto p = read_property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8); p && p->format == 8)
        return utf8_lossy(std::string_view(reinterpret_cast<const char*>(p->data.data()), p->data.size()));
    auto p = read_property(dpy, w, XA_WM_NAME);
    if (!p || p->format != 8) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(p->data.data()), p->data.size());
    if (p->type == XA_STRING) return latin1_to_utf8(bytes);
    if (p->type == utf8) return utf8_lossy(bytes);
    // COMPOUND_TEXT and the rest: let Xlib convert.
    XTextProperty tp{};
    tp.value = const_cast<unsigned char*>(p->data.data());
    tp.encoding = p->type;
    tp.format = 8;
    tp.nitems = p->items;
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> out;
    if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &count) >= Success && list) {
        std::string joined;
        for (int i = 0; i < count; ++i) joined += list[i];
        out = utf8_lossy(joined);
        XFreeStringList(list);
    } else {
        out = utf8_lossy(bytes);
    }
    return out;
}

std::optional<std::string> window_class(Display* dpy, Window w) {
    auto p = read_property(dpy, w, XA_WM_CLASS, XA_STRING);
    if (!p || p->format != 8) return std::nullopt;
    // "instance\0class\0"
    std::string_view all(reinterpret_cast<const char*>(p->data.data()), p->data.size());
    auto nul = all.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    auto rest = all.substr(nul + 1);
    if (auto end = rest.find('\0'); end != std::string_view::npos) rest = rest.substr(0, end);
    return latin1_to_utf8(rest);
}

bool window_manager_running(Display* dpy) {
    auto wm = read_property(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False));
    return wm && wm->items > 0;
}

std::string x_error_text(Display* dpy, int code) {
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return text;
}

Result<std::vector<Monitor>> x11_monitors(Display* dpy) {
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &ev, &err)) return fail("XRRGetMonitors failed: the X server has no RandR extension");
    if (!XRRQueryVersion(dpy, &major, &minor) || major * 100 + minor < 105)
        return failf("XRRGetMonitors failed: RandR {}.{} has no monitors (1.5 needed)", major, minor);
    int n = 0;
    XSync(dpy, False);
    t_first_error = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    XSync(dpy, False);
    if (int e = std::exchange(t_first_error, 0); e != 0 || !list) {
        if (list) XRRFreeMonitors(list);
        return failf("XRRGetMonitors failed: {}", e ? x_error_text(dpy, e) : "no answer from the X server");
    }
    std::vector<Monitor> out;
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo& m = list[i];
        Monitor mon;
        if (char* name = m.name ? XGetAtomName(dpy, m.name) : nullptr) {
            mon.name = name;
            XFree(name);
        }
        mon.bounds = {m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                      static_cast<std::uint32_t>(std::max(m.height, 0))};
        mon.primary = m.primary != 0;
        out.push_back(std::move(mon));
    }
    XRRFreeMonitors(list);
    XSync(dpy, False);
    t_first_error = 0;
    return out;
}

Result<Monitor> x11_main_monitor(Display* dpy) {
    auto list = x11_monitors(dpy);
    if (!list) return std::unexpected(list.error());
    const Monitor* main = main_monitor(*list);
    if (!main || main->bounds.width == 0 || main->bounds.height == 0) return fail("no monitor found");
    return *main;
}

bool activate_window_of_process(Display* dpy, std::uint32_t pid) {
    const Window root = DefaultRootWindow(dpy);
    const bool managed = window_manager_running(dpy);
    std::vector<Window> candidates;
    if (managed) {
        if (auto list = read_property(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW))
            for (unsigned long w : property_longs(*list)) candidates.push_back(static_cast<Window>(w));
    } else {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, root, &root_return, &parent, &children, &n) && children) {
            candidates.assign(children, children + n);
            XFree(children);
        }
    }
    for (Window w : candidates) {
        if (window_pid(dpy, w) != pid) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a) || a.override_redirect) continue;
        if (!managed && a.map_state != IsViewable) continue;
        if (managed) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // from a pager: the user asked for it
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            XRaiseWindow(dpy, w);
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        }
        XFlush(dpy);
        return true;
    }
    return false;
}

float desktop_scale_from(const char* gdk_scale, std::string_view resources) {
    auto clamp = [](double v) { return static_cast<float>(std::clamp(v, 0.5, 8.0)); };
    auto number = [](std::string_view text) -> std::optional<double> {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        const std::string copy(text.substr(0, 32));
        char* end = nullptr;
        const double v = std::strtod(copy.c_str(), &end);
        if (end == copy.c_str() || !(v > 0) || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (gdk_scale != nullptr && *gdk_scale != '\0')
        if (auto v = number(gdk_scale)) return clamp(*v);
    // "Xft.dpi:\t192" on a line of its own (xrdb writes one resource a line).
    for (std::size_t at = 0; at < resources.size();) {
        std::size_t end = resources.find('\n', at);
        if (end == std::string_view::npos) end = resources.size();
        std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        constexpr std::string_view key = "Xft.dpi:";
        if (!line.starts_with(key)) continue;
        if (auto v = number(line.substr(key.size()))) return clamp(*v / 96.0);
    }
    return 1.0f;
}

float desktop_scale(Display* dpy) {
    std::string resources;
    if (auto p = read_property(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING); p && p->format == 8)
        resources.assign(p->data.begin(), p->data.end());
    return desktop_scale_from(std::getenv("GDK_SCALE"), resources);
}

std::optional<std::uint32_t> window_pid(Display* dpy, Window w) {
    auto p = read_property(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL);
    if (!p) return std::nullopt;
    auto v = property_longs(*p);
    if (v.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(v[0]);
}

}  // namespace veltrane
