// The host's X11 side of its window (ui_kit/host_internal.h):
//   The main monitor and the window manager
//   Window properties   _NET_WM_STATE, _NET_WM_DESKTOP, WM_HINTS, Motif hints, override-redirect
//   Cursor shapes        GLFW's standard ones, the rest from the Xcursor theme or the core font
//   Window operations    Host's move, resize, raise, focus, keyboard grab, pointer and sync
#include <cmath>

#include "platform/x11.h"
#include "ui_kit/host_internal.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <imgui.h>

namespace veltrane::ui {

namespace {
constexpr unsigned long kXNone = 0L;
}  // namespace

// ---- The main monitor and the window manager -----------------------------------------------------

MainMonitor main_monitor(Display* dpy) {
    // Bounds come from the platform layer's main monitor when it reports one, with width and
    // height converted to int.
    if (auto m = x11_main_monitor(dpy))
        return {m->bounds.x, m->bounds.y, static_cast<int>(m->bounds.width), static_cast<int>(m->bounds.height)};
    // With no monitor reported, the whole default screen stands in, from its origin 0,0.
    return {0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
}

// Some window managers (openbox) read _NET_WM_STATE_STICKY only from a client message, and
// _NET_WM_DESKTOP is confirmed the same way.
void ask_for_every_desktop(Display* dpy, ::Window xw) {
    // Sends a format 32 client message about the window to the root. The two substructure masks
    // are what deliver it to the window manager, which selects for them there. Nothing is flushed
    // here, so the requests wait in Xlib's buffer until the connection is next flushed or read.
    auto message = [&](const char* type, long l0, long l1, long l2, long l3) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xw;
        e.xclient.message_type = XInternAtom(dpy, type, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    };
    constexpr long kAdd = 1, kFromApplication = 1;
    // 0xFFFFFFFF is the desktop number that means all of them, and the second value marks the
    // request as coming from an application.
    message("_NET_WM_DESKTOP", 0xFFFFFFFFL, kFromApplication, 0, 0);
    // Here the source mark belongs in the fourth value: the second and third are both room for
    // state atoms, and the unused one is 0.
    message("_NET_WM_STATE", kAdd, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_STICKY", False)), 0,
            kFromApplication);
}

// ---- Window properties ---------------------------------------------------------------------------

void set_window_properties(Display* dpy, ::Window xw, const WindowDesc& d) {
    // Writes the properties a window manager looks at when it maps the window, so this has to run
    // before the first map. Later changes go through client messages, as in ask_for_every_desktop.
    auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    // _NET_WM_STATE, as the window manager reads it when the window is first mapped.
    std::vector<Atom> states;
    if (d.always_on_top) states.push_back(atom("_NET_WM_STATE_ABOVE"));
    if (d.sticky) states.push_back(atom("_NET_WM_STATE_STICKY"));
    if (!d.taskbar) {
        states.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
        states.push_back(atom("_NET_WM_STATE_SKIP_PAGER"));
    }
    // PropModeReplace drops any list set before, so the states are gathered first and written in
    // one go. Format 32 makes Xlib read an array of long, which is why a vector of Atom can be
    // passed as it is, even where long has 64 bits.
    if (!states.empty())
        XChangeProperty(dpy, xw, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    // An override-redirect window is not managed, so a desktop number would have no reader.
    if (d.sticky && !d.override_redirect) {
        // Every desktop, as the window manager reads it at the map (0xFFFFFFFF: all of them).
        const long all = 0xFFFFFFFFL;
        XChangeProperty(dpy, xw, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
    }
    if (!d.takes_focus) {
        // Hints already on the window are read back and only the input field is changed, so the
        // others survive. Null means there were none, and a zeroed structure takes their place.
        // Only the structure Xlib allocated is given to XFree.
        XWMHints* hints = XGetWMHints(dpy, xw);
        XWMHints fresh{};
        XWMHints* h = hints != nullptr ? hints : &fresh;
        h->flags |= InputHint;
        h->input = False;
        XSetWMHints(dpy, xw, h);
        if (hints != nullptr) XFree(hints);
    }
    if (d.decorations && !d.maximise_button) {
        // Motif hints: every function but maximise.
        struct {
            // Five long fields, matching the 5 items of format 32 written below. Flags 1 | 2 say
            // that the functions and decorations fields count. In both of those, bit 1 means all,
            // and further bits then name what is taken away: 1 | 16 is every function without
            // maximise, 1 | 64 every decoration without its button.
            unsigned long flags, functions, decorations;
            long input_mode;
            unsigned long status;
        } mwm{1 | 2, 1 | 16, 1 | 64, 0, 0};
        XChangeProperty(dpy, xw, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&mwm), 5);
    }
    if (d.override_redirect) {
        // The window manager is bypassed only if this is in force when the window is mapped.
        XSetWindowAttributes a{};
        a.override_redirect = True;
        XChangeWindowAttributes(dpy, xw, CWOverrideRedirect, &a);
    }
}

// ---- Cursor shapes -------------------------------------------------------------------------------

Cursors::Cursors(GLFWwindow* win, Display* dpy, ::Window xwin) : win_(win), dpy_(dpy), xwin_(xwin) {
    // Shapes not created here stay null in glfw_, which sends apply on to x_cursor.
    glfw_[static_cast<int>(Cursor::Arrow)] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    glfw_[static_cast<int>(Cursor::Hand)] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    glfw_[static_cast<int>(Cursor::IBeam)] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    glfw_[static_cast<int>(Cursor::Crosshair)] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
    glfw_[static_cast<int>(Cursor::ResizeEW)] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    glfw_[static_cast<int>(Cursor::ResizeNS)] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
}

Cursors::~Cursors() {
    // Both kinds of cursor need their library still up: this must run before GLFW is terminated
    // and before the display is closed.
    for (GLFWcursor* c : glfw_)
        if (c != nullptr) glfwDestroyCursor(c);
    for (unsigned long c : x_)
        if (c != 0) XFreeCursor(dpy_, c);
}

// The shapes GLFW 3.3 lacks: the theme's cursor by name, else the core cursor font's.
unsigned long Cursors::x_cursor(Cursor c) {
    // A reference into the cache, so the assignments in the returns below also store the cursor:
    // each shape is loaded once and freed by the destructor.
    unsigned long& slot = x_[static_cast<int>(c)];
    if (slot != 0) return slot;
    struct Shape {
        const char* names[3];
        unsigned core;
    };
    Shape s{};
    switch (c) {
    case Cursor::ResizeNWSE: s = {{"nwse-resize", "size_fdiag", "bottom_right_corner"}, XC_bottom_right_corner}; break;
    case Cursor::ResizeNESW: s = {{"nesw-resize", "size_bdiag", "bottom_left_corner"}, XC_bottom_left_corner}; break;
    case Cursor::Move: s = {{"move", "fleur", "size_all"}, XC_fleur}; break;
    case Cursor::Grab: s = {{"grab", "openhand", "hand1"}, XC_hand1}; break;
    case Cursor::Grabbing: s = {{"grabbing", "closedhand", "fleur"}, XC_fleur}; break;
    // Shapes that are not in the table give 0, and apply then leaves the cursor as it is.
    default: return 0;
    }
    // Themes differ in their names for one shape, so the CSS name is tried first, then the older
    // ones.
    for (const char* n : s.names) {
        if (n == nullptr) continue;
        if (::Cursor xc = XcursorLibraryLoadCursor(dpy_, n); xc != kXNone) return slot = xc;
    }
    return slot = XCreateFontCursor(dpy_, s.core);
}

// Switches the pointer's shape, doing nothing when the same one is asked for again. GLFW's own
// cursor is preferred, and an X cursor is defined on the window directly for the rest.
void Cursors::apply(Cursor c) {
    if (c == applied_) return;
    applied_ = c;
    if (c == Cursor::Hidden) {
        glfwSetInputMode(win_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        hidden_ = true;
        return;
    }
    // The normal mode has to come back before a shape is set: GLFW defines a cursor of its own on
    // the window when the mode changes, which would replace one defined through XDefineCursor.
    if (hidden_) {
        glfwSetInputMode(win_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        hidden_ = false;
    }
    if (GLFWcursor* gc = glfw_[static_cast<int>(c)]) {
        glfwSetCursor(win_, gc);
        return;
    }
    if (unsigned long xc = x_cursor(c)) {
        XDefineCursor(dpy_, xwin_, xc);
        XFlush(dpy_);
    }
}

Cursor from_imgui(int imgui_mouse_cursor) {
    switch (imgui_mouse_cursor) {
    case ImGuiMouseCursor_TextInput: return Cursor::IBeam;
    case ImGuiMouseCursor_ResizeAll: return Cursor::Move;
    case ImGuiMouseCursor_ResizeNS: return Cursor::ResizeNS;
    case ImGuiMouseCursor_ResizeEW: return Cursor::ResizeEW;
    case ImGuiMouseCursor_ResizeNESW: return Cursor::ResizeNESW;
    case ImGuiMouseCursor_ResizeNWSE: return Cursor::ResizeNWSE;
    case ImGuiMouseCursor_Hand: return Cursor::Hand;
    case ImGuiMouseCursor_None: return Cursor::Hidden;
    // Shapes without a counterpart here show the arrow.
    default: return Cursor::Arrow;
    }
}

// ---- Window operations ---------------------------------------------------------------------------

namespace {
// Rounds to the nearest pixel, halves away from zero: 10.5 points at scale 1.5 are 15.75, so 16
// pixels. A plain cast would cut that to 15.
int pixels_of(float points, float scale) { return static_cast<int>(std::lround(points * scale)); }
}  // namespace

Vec2 Host::position() const {
    int x = 0, y = 0;
    glfwGetWindowPos(impl_->win, &x, &y);
    return impl_->points(x, y);
}

void Host::move(Vec2 pos) {
    glfwSetWindowPos(impl_->win, pixels_of(pos.x, impl_->scale), pixels_of(pos.y, impl_->scale));
}

void Host::resize(Vec2 size) {
    glfwSetWindowSize(impl_->win, pixels_of(size.x, impl_->scale), pixels_of(size.y, impl_->scale));
}

std::optional<Vec2> Host::pointer_on_screen() const {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // False means the pointer is on another X screen. x and y are relative to the root, while wx
    // and wy, relative to the window, are not used.
    if (!XQueryPointer(impl_->dpy, impl_->xwin, &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    return impl_->points(x, y);
}

namespace {
// What note_release looks for and what it found, passed through XCheckIfEvent's single pointer
// argument.
struct ReleaseWanted {
    ::Window window;
    unsigned button;
    bool seen = false;
};
// Looks through the events already received without taking any.
Bool note_release(Display*, XEvent* ev, XPointer arg) {
    auto* want = reinterpret_cast<ReleaseWanted*>(arg);
    if (ev->type == ButtonRelease && ev->xbutton.window == want->window && ev->xbutton.button == want->button)
        want->seen = true;
    // Never matching makes XCheckIfEvent go through the whole queue and leave each event in it.
    // Xlib holds its lock meanwhile, so no Xlib call may be made in here.
    return False;
}
}  // namespace

// Tells whether a button's release is still to come for the caller, from the events queued on this
// side first and the server's present state second. Buttons other than left, middle and right give
// false.
bool button_still_held(Display* dpy, ::Window xw, int glfw_button) {
    unsigned button = 0, bit = 0;
    switch (glfw_button) {
        case GLFW_MOUSE_BUTTON_LEFT: button = Button1, bit = Button1Mask; break;
        case GLFW_MOUSE_BUTTON_MIDDLE: button = Button2, bit = Button2Mask; break;
        case GLFW_MOUSE_BUTTON_RIGHT: button = Button3, bit = Button3Mask; break;
        default: return false;
    }
    // Its release already received, further along: it comes in its place.
    ReleaseWanted want{xw, button};
    XEvent ev;
    XCheckIfEvent(dpy, &ev, note_release, reinterpret_cast<XPointer>(&want));
    // The server would already report the button as up, yet the caller has still to meet the
    // release in its queue, so up to that event the button counts as held.
    if (want.seen) return true;
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(dpy, xw, &root, &child, &x, &y, &wx, &wy, &mask) && (mask & bit) != 0;
}

void Host::raise() {
    XRaiseWindow(impl_->dpy, impl_->xwin);
    XFlush(impl_->dpy);
}

// Replaces the keeper when the rule changes. The old one is dropped first, so two rules are never
// in force together. Going back to AsDescribed starts a new one only for a visible window whose
// description asks for always on top.
void Host::stay_above(StayAbove what) {
    if (what == impl_->stay_above) return;
    impl_->stay_above = what;
    impl_->top_keeper.reset();
    if (what != StayAbove::AsDescribed)
        impl_->top_keeper = std::make_unique<TopKeeper>(impl_->xwin, what);
    else if (impl_->visible && impl_->desc != nullptr && impl_->desc->always_on_top)
        impl_->top_keeper = std::make_unique<TopKeeper>(impl_->xwin, what);
}

void Host::focus() { glfwFocusWindow(impl_->win); }

bool Host::grab_keyboard(bool take_focus) {
    Display* dpy = impl_->dpy;
    // Focusing a window that is not yet viewable is a BadMatch error, and Xlib's default handler
    // ends the process on an error.
    X11Connection::trap_errors();  // a focus request that races the map must not end us
    if (take_focus) {
        XRaiseWindow(dpy, impl_->xwin);
        XSetInputFocus(dpy, impl_->xwin, RevertToParent, CurrentTime);
    }
    // This call waits for the server's reply, so the raise and focus requests before it have been
    // handled by then. It fails, for example, when another client holds the keyboard or the window
    // is not viewable, and the caller gets false.
    const int r = XGrabKeyboard(dpy, impl_->xwin, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(dpy);
    return r == GrabSuccess;
}

void Host::release_keyboard() {
    XUngrabKeyboard(impl_->dpy, CurrentTime);
    XFlush(impl_->dpy);
}

// Waits until the server has handled every request sent so far. False keeps the events that arrive
// meanwhile in the queue.
void Host::sync() { XSync(impl_->dpy, False); }

}  // namespace veltrane::ui
