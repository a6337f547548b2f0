#pragma once
// A connection to the X server plus the small Xlib helpers every X11 user of the code shares.
//
// Reusable pieces (the MCP server, the capture editor, the hot-key layer):
// - X11Connection: one Display* per thread, closed when the object dies.
// - X11Connection::trap_errors(): Xlib errors never end the process; a caller checks
//   sync_and_take_error() to learn whether a request failed.
// - atom(), read_property(), window_name(), window_class(), window_pid().

#include "platform/xlib.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/native_window.h"
#include "platform/screen.h"

namespace veltrane {

class X11Connection {
public:
    // Opens the display named by DISPLAY. Fails with "XOpenDisplay failed: cannot open display ...".
    static Result<X11Connection> open();

    X11Connection() = default;
    X11Connection(X11Connection&& o) noexcept : dpy_(o.dpy_), lost_(std::move(o.lost_)) { o.dpy_ = nullptr; }
    X11Connection& operator=(X11Connection&& o) noexcept;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    ~X11Connection();

    Display* display() const { return dpy_; }
    // Forgets the Display without closing it (for a connection whose server has gone: Xlib would
    // end the process on the close).
    void abandon();
    Window root() const { return DefaultRootWindow(dpy_); }
    int screen() const { return DefaultScreen(dpy_); }

    Atom atom(const char* name, bool only_if_exists = false) const;

    // Installs (once per process) an error handler that records errors instead of exiting.
    // open() calls it; code that opens its own Display can call it too.
    static void trap_errors();
    // In a process with GTK: call after gtk_init. Puts our handler back in front of GDK's; errors
    // on connections that open() made are recorded as above (a BadAccess of XGrabKey included),
    // errors on every other display (GDK's own) go on to GDK's handler.
    static void trap_errors_after_toolkit();
    // XSync, then the error code of the first request that failed on this thread since the last
    // call (0 when none did). Clears the record.
    int sync_and_take_error() const;

    // From now on a broken connection (the server exited or restarted) no longer ends the
    // process: the Xlib call that meets it fails, later calls fail at once, and lost() turns
    // true. Such a connection can only be abandoned.
    void survive_io_errors();
    bool lost() const { return lost_ && lost_->load(); }

    // For a window process: from now on a broken connection (the server exited or restarted)
    // that does not survive_io_errors() ends the process at once, whichever thread meets it: a
    // line on standard error, then _exit(status) once the file writes under way are done
    // (exit_between_writes, base/files.h), so no exit handler runs while a thread is inside Xlib
    // or the GL driver. Called again after a toolkit (GDK) put its own handler in place.
    static void end_process_when_server_goes(int status);

private:
    explicit X11Connection(Display* d) : dpy_(d) {}
    void close();
    Display* dpy_ = nullptr;
    // Set by Xlib's exit handler; owned here, and left to Xlib when the connection is abandoned.
    std::unique_ptr<std::atomic<bool>> lost_;
};

// The raw bytes of a window property of any type, with its actual type and format (8, 16 or 32;
// 32-bit items are stored as `long` by Xlib). nullopt when the property is missing, or is not of
// `type` when one is given.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::vector<unsigned char> data;
};
std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type = AnyPropertyType);

// Whether a window manager runs (the root names a _NET_SUPPORTING_WM_CHECK window).
bool window_manager_running(Display* dpy);

// The server's text for an X error code (BadWindow, BadAccess, ...).
std::string x_error_text(Display* dpy, int code);

// The 32-bit items of a property (CARDINAL, WINDOW, ATOM lists).
std::vector<unsigned long> property_longs(const Property& p);

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME (STRING as Latin-1, COMPOUND_TEXT and
// UTF8_STRING converted to UTF-8). nullopt when the window has neither.
std::optional<std::string> window_name(Display* dpy, Window w);
// The class part of WM_CLASS (for example "XTerm"); nullopt when missing.
std::optional<std::string> window_class(Display* dpy, Window w);
// _NET_WM_PID; nullopt when missing.
std::optional<std::uint32_t> window_pid(Display* dpy, Window w);

// The server's monitors as XRandR lists them (XRRGetMonitors: the outputs, and the monitors set
// with `xrandr --setmonitor`, which split one output), in the server's order. Errors:
// "XRRGetMonitors failed: ...". Needs the error trap (X11Connection::trap_errors) on `dpy`.
Result<std::vector<Monitor>> x11_monitors(Display* dpy);
// The main monitor and where it is: XRandR's primary monitor, else the first. The one answer the
// capture, the overlay and the window host use.
Result<Monitor> x11_main_monitor(Display* dpy);

// Opens a NativeWindow (platform/native_window.h) for requests on a connection of one's own, and
// makes one of an X window (the window host's).
struct NativeWindowAccess {
    static Window id(NativeWindow w) { return w.id_; }
    static NativeWindow wrap(Window w) { return NativeWindow(w); }
};

// Brings the top-level window of process `pid` to the front and gives it the focus: through the
// window manager (_NET_ACTIVE_WINDOW, as a pager asks) when one runs, else raised and focused
// directly. False when the process shows no window.
bool activate_window_of_process(Display* dpy, std::uint32_t pid);

// The desktop's scale, in pixels per point: GDK_SCALE when it is set, else Xft.dpi / 96 from the
// X resources (the root window's RESOURCE_MANAGER), else 1. Fractional values stand; never below
// 0.5 (nor above 8).
float desktop_scale(Display* dpy);
// The same rule on the texts themselves (`gdk_scale`: GDK_SCALE's value or null; `resources`:
// the RESOURCE_MANAGER text).
float desktop_scale_from(const char* gdk_scale, std::string_view resources);

}  // namespace veltrane
