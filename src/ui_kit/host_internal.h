#pragma once
// The window host's inside, shared by the files it is made of. Windows include host.h, never this.
//
//   host.cpp          Host, Frame and RepaintHandle: what a window asks of the host
//   host_loop.cpp     run_window: the window and ImGui made, the loop, the teardown
//   host_input.cpp    GLFW's callbacks, a frame's slice of events, ImGui's input and key map
//   host_present.cpp  a frame drawn and shown, the whole window or only what changed
//   gl_texture.cpp    Texture, and the font atlas as a texture
//   x11_window.cpp    X11 window properties, the main monitor, the window manager, cursor shapes,
//                     the window operations (move, resize, raise, focus, the keyboard, the pointer)
//   x11_watchers.cpp  the threads that keep a window on top and out of the taskbar
//   caret_cache.cpp   the caret's blink, and copies of the window for each phase of it
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xlib.h"
#include "ui_kit/host.h"
#include "ui_kit/modifiers.h"

struct GLFWcursor;
struct GLFWwindow;
struct ImGuiIO;

namespace veltrane::ui {

inline constexpr double kNever = std::numeric_limits<double>::infinity();

struct RepaintHandle::Shared {
    std::mutex lock;
    bool alive = true;
    std::atomic<bool> requested{false};
};

// ---- x11_watchers.cpp ----------------------------------------------------------------------------

// Keeps a window above others on a connection of its own: whenever a window it is to stay above
// is mapped (or restacked) over it, it raises itself again. AsDescribed: an always-on-top window
// where no window manager honours _NET_WM_STATE_ABOVE (it does nothing under one), over windows
// mapped later, other on-top windows and popups left above it. OtherWindows / OtherPopups: see
// StayAbove (host.h).
class TopKeeper {
public:
    TopKeeper(::Window w, StayAbove what);
    // The thread may be waiting for the next event: it stops at it and closes its connection.
    ~TopKeeper() { alive_->store(false); }
    TopKeeper(const TopKeeper&) = delete;
    TopKeeper& operator=(const TopKeeper&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// A window that skips the taskbar never asks for attention: some window managers (icewm) mark
// such a window _NET_WM_STATE_DEMANDS_ATTENTION when it maps or raises beside another, which
// shows it in the taskbar. On a connection of its own the guard watches the window's state and
// asks the window manager to take that mark off whenever it appears.
class AttentionGuard {
public:
    explicit AttentionGuard(::Window w);
    ~AttentionGuard() { alive_->store(false); }
    AttentionGuard(const AttentionGuard&) = delete;
    AttentionGuard& operator=(const AttentionGuard&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// ---- x11_window.cpp ------------------------------------------------------------------------------

struct MainMonitor {
    int x = 0, y = 0, w = 0, h = 0;
};

// The main monitor (platform/x11.h's one answer); without RandR monitors, the whole X screen.
MainMonitor main_monitor(Display* dpy);
// The desc's X11 properties, set before the first map.
void set_window_properties(Display* dpy, ::Window xw, const WindowDesc& d);
// Asks the window manager, once the window is mapped, to keep it on every desktop.
void ask_for_every_desktop(Display* dpy, ::Window xw);
// Whether this GLFW mouse button is still down for the window: its release is among the events
// received but not yet handled, or the X server holds it down now (false for buttons X keeps no
// state bit for).
bool button_still_held(Display* dpy, ::Window xw, int glfw_button);

// The window's pointer shapes, made on first use and freed with it.
class Cursors {
public:
    Cursors(GLFWwindow* win, Display* dpy, ::Window xwin);
    ~Cursors();
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;
    void apply(Cursor c);

private:
    unsigned long x_cursor(Cursor c);
    GLFWwindow* win_;
    Display* dpy_;
    ::Window xwin_;
    Cursor applied_ = Cursor::Arrow;
    GLFWcursor* glfw_[12] = {};
    unsigned long x_[12] = {};
    bool hidden_ = false;
};

// ImGui's pointer shape as the kit's.
Cursor from_imgui(int imgui_mouse_cursor);

// ---- caret_cache.cpp -----------------------------------------------------------------------------

// The caret of an active text field blinks 0.5 s on, 0.5 s off from `blink_start` (the last
// input). A frame that only flips the caret, with nothing else changed, is put back from a
// copy of the window taken when that phase was last drawn, so a window waiting for typing
// costs next to nothing.
class CaretCache {
public:
    CaretCache(Display* dpy, ::Window xwin) : dpy_(dpy), xwin_(xwin) {}
    ~CaretCache();
    CaretCache(const CaretCache&) = delete;
    CaretCache& operator=(const CaretCache&) = delete;

    double blink_start = 0;
    double due = kNever;  // the next flip while a text field is active

    int phase(double now) const;  // 0 on, 1 off
    double next_flip(double now) const;
    // Makes ImGui draw the caret in this frame's phase (ImGui's own blink runs 0.8 s on, 0.4 s off).
    void steer(double now, float dt) const;
    // Keeps a copy of what the window (w x h pixels) shows now as the picture of `phase`.
    void remember(int phase, int w, int h);
    // Puts back the copy of `phase`; false when there is none of the window's size.
    bool show(int phase, int w, int h);
    void invalidate() { valid_[0] = valid_[1] = false; }

private:
    void drop();
    Display* dpy_;
    ::Window xwin_;
    unsigned long pixmaps_[2] = {0, 0};
    bool valid_[2] = {false, false};
    int w_ = 0, h_ = 0;
    GC gc_ = nullptr;
};

// True while an ImGui text field has the keyboard.
bool text_input_active();

// ---- The host's state ----------------------------------------------------------------------------

struct Host::Impl {
    Impl(GLFWwindow* w, Display* d, ::Window x) : win(w), dpy(d), xwin(x), cursors(w, d, x), caret(d, x) {}
    // The window's repaint handles go quiet first: nothing asks GLFW for an event from now on.
    ~Impl() {
        std::lock_guard g(shared->lock);
        shared->alive = false;
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    GLFWwindow* win = nullptr;
    Display* dpy = nullptr;
    ::Window xwin = 0;
    std::shared_ptr<RepaintHandle::Shared> shared = std::make_shared<RepaintHandle::Shared>();
    const WindowDesc* desc = nullptr;

    std::vector<Event> incoming;  // appended by the GLFW callbacks
    std::deque<Event> queue;      // received, not yet handed to a frame
    std::vector<Event> frame_events;

    double deadline = kNever;     // earliest frame asked for
    bool want_frame = true;       // a frame as soon as possible (first frame, resize, expose)
    bool exposed = false;         // mapped or uncovered since the last frame
    bool closing = false;
    double last_frame = -1;
    long frames = 0;

    std::vector<std::pair<std::string, std::function<void()>>> hooks;

    // The part of the window this frame changed (Frame::redraw_only); none: all of it.
    std::optional<std::array<float, 4>> damage;
    bool opaque_frame = false;  // Frame::covers_window: no clear needed
    bool atlas_rebuilt = false;  // the glyphs moved: this frame draws the whole window

    HeldModifiers held;           // the modifiers the key events pushed so far hold (wheel turns get them)
    Vec2 pointer;                 // the last pointer position a motion event gave
    bool pointer_known = false;
    // Set by a focus loss until the events of that poll are in: GLFW follows a focus loss with a
    // release of every button it holds down, whether or not the button went up.
    bool focus_just_lost = false;

    Cursor frame_cursor = Cursor::Arrow;
    Cursors cursors;

    Vec2 size;                    // points
    int px_w = 0, px_h = 0;       // the same in pixels
    float scale = 1;              // pixels per point
    Vec2 monitor_size;            // the main monitor, points
    bool visible = false;
    StayAbove stay_above = StayAbove::AsDescribed;
    std::unique_ptr<TopKeeper> top_keeper;
    std::unique_ptr<AttentionGuard> attention_guard;

    CaretCache caret;

    Vec2 points(double x, double y) const {
        return Vec2{static_cast<float>(x / scale), static_cast<float>(y / scale)};
    }

    void push(Event e);
};

void set_current_host(Host* host);

// ---- host_input.cpp ------------------------------------------------------------------------------

// GLFW's callbacks, which append to the Impl held as the window's user pointer.
void install_callbacks(GLFWwindow* win);
void feed_imgui(const std::vector<Event>& events);
void set_key_map(ImGuiIO& io);
const char* clipboard_get(void* user);
void clipboard_set(void* user, const char* text);

// ---- host_present.cpp ----------------------------------------------------------------------------

// Draws the frame ImGui rendered and shows it: only the damage rectangle where the frame gave
// one and the server can copy part of a buffer, else the whole window.
void present_frame(Host::Impl& im);

// ---- gl_texture.cpp ------------------------------------------------------------------------------

// The font atlas as a one-channel texture (made on the first call into `tex`).
void upload_font_atlas(unsigned& tex);

}  // namespace veltrane::ui
