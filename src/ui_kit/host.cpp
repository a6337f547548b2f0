#include "ui_kit/host.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <malloc.h>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "image/codec.h"
#include "platform/x11.h"
#include "platform/xlib.h"
#include "ui_kit/gl_tiles.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"
#include "base/thread.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace veltrane::ui {

namespace {
constexpr double kNever = std::numeric_limits<double>::infinity();
// Frames asked for by deadlines and repaint requests come at most this often; input is drawn at once.
constexpr double kMinFrameInterval = 1.0 / 60.0;
constexpr unsigned long kXNone = 0L;
Host* g_current_host = nullptr;
}  // namespace

// ---- The desktop's scale ---------------------------------------------------------------------

float pixels_per_point() {
    static const float scale = [] {
        auto conn = X11Connection::open();
        return conn ? desktop_scale(conn->display()) : 1.0f;
    }();
    return scale;
}

// ---- Repaint handle ----------------------------------------------------------------------------

struct RepaintHandle::Shared {
    std::mutex lock;
    bool alive = true;
    std::atomic<bool> requested{false};
};

void RepaintHandle::request() const {
    if (!shared_) return;
    shared_->requested.store(true);
    std::lock_guard g(shared_->lock);
    if (shared_->alive) glfwPostEmptyEvent();
}

bool RepaintHandle::alive() const {
    if (!shared_) return false;
    std::lock_guard g(shared_->lock);
    return shared_->alive;
}

// ---- Textures ----------------------------------------------------------------------------------

Texture::Texture(Texture&& o) noexcept : id_(o.id_), width_(o.width_), height_(o.height_) {
    o.id_ = 0;
    o.width_ = o.height_ = 0;
}

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        if (id_ != 0 && glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &id_);
        id_ = std::exchange(o.id_, 0);
        width_ = std::exchange(o.width_, 0);
        height_ = std::exchange(o.height_, 0);
    }
    return *this;
}

Texture::~Texture() {
    if (id_ != 0 && glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &id_);
}

std::uint32_t max_texture_size() {
    static std::uint32_t cached = 0;
    if (cached == 0 && glfwGetCurrentContext() != nullptr) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        cached = v > 0 ? static_cast<std::uint32_t>(v) : 2048;
    }
    return cached != 0 ? cached : 2048;
}

namespace {
void prepare_texture(unsigned& id) {
    if (id == 0) glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}
}  // namespace

void Texture::upload(const Image& rgba) {
    if (rgba.empty() || glfwGetCurrentContext() == nullptr) return;
    const std::uint32_t limit = max_texture_size();
    const Image* src = &rgba;
    Image scaled;
    if (rgba.width > limit || rgba.height > limit) {
        const double k = std::min(static_cast<double>(limit) / rgba.width, static_cast<double>(limit) / rgba.height);
        const auto w = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rgba.width * k), 1, limit);
        const auto h = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rgba.height * k), 1, limit);
        scaled = resize_image(rgba, w, h, ResizeFilter::Area);
        src = &scaled;
    }
    const bool same_size = id_ != 0 && width_ == src->width && height_ == src->height;
    prepare_texture(id_);
    // A picture of the size already held replaces the pixels in the storage the texture has
    // (a picture redrawn often, such as the overlay's marks, costs no new storage each time).
    if (same_size)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(src->width), static_cast<GLsizei>(src->height),
                        GL_RGBA, GL_UNSIGNED_BYTE, src->rgba.data());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(src->width), static_cast<GLsizei>(src->height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, src->rgba.data());
    width_ = src->width;
    height_ = src->height;
}

void Texture::upload_bgra(const std::uint8_t* data, std::uint32_t width, std::uint32_t height) {
    if (data == nullptr || width == 0 || height == 0 || glfwGetCurrentContext() == nullptr) return;
    const std::uint32_t limit = max_texture_size();
    if (width > limit || height > limit) {
        // Rare (a screen wider than the GL limit): convert and resample through the RGBA path.
        Image img(width, height);
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
            img.rgba[i * 4 + 0] = data[i * 4 + 2];
            img.rgba[i * 4 + 1] = data[i * 4 + 1];
            img.rgba[i * 4 + 2] = data[i * 4 + 0];
            img.rgba[i * 4 + 3] = 255;
        }
        upload(img);
        return;
    }
    prepare_texture(id_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, data);
    width_ = width;
    height_ = height;
}

// ---- Staying on top without a window manager ---------------------------------------------------

namespace {

// Without a window manager nothing honours _NET_WM_STATE_ABOVE: a window that must stay on top
// watches, on a connection of its own, for other windows being mapped and raises itself over
// them. Popups (override-redirect windows: menus, tooltips) are left above it.
class TopKeeper {
public:
    explicit TopKeeper(::Window w) {
        auto conn = X11Connection::open();  // its errors are recorded, never fatal
        if (!conn) return;
        Display* d = conn->display();
        const ::Window root = DefaultRootWindow(d);
        if (auto wm = read_property(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)); wm && wm->items > 0)
            return;  // the window manager keeps it above
        XSelectInput(d, root, SubstructureNotifyMask);
        XFlush(d);
        (void)try_start_detached("keep-on-top", [c = std::move(*conn), w, alive = alive_]() mutable {
            run(c.display(), w, *alive);
        });
    }
    // The thread may be waiting for the next event: it stops at it and closes its connection.
    ~TopKeeper() { alive_->store(false); }
    TopKeeper(const TopKeeper&) = delete;
    TopKeeper& operator=(const TopKeeper&) = delete;

private:
    // Another on-top window (a pin, the thumbnail) may stay above: the newest of them is on top,
    // as a window manager stacks them.
    static bool wants_to_be_on_top(Display* d, ::Window other) {
        auto state = read_property(d, other, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM);
        if (!state) return false;
        const unsigned long above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        for (unsigned long a : property_longs(*state))
            if (a == above) return true;
        return false;
    }

    static void run(Display* d, ::Window w, const std::atomic<bool>& alive) {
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

    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// A window that skips the taskbar never asks for attention: some window managers (icewm) mark
// such a window _NET_WM_STATE_DEMANDS_ATTENTION when it maps or raises beside another, which
// shows it in the taskbar. On a connection of its own the guard watches the window's state and
// asks the window manager to take that mark off whenever it appears.
class AttentionGuard {
public:
    explicit AttentionGuard(::Window w) {
        auto conn = X11Connection::open();
        if (!conn) return;
        Display* d = conn->display();
        XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
        XFlush(d);
        clear(d, w);
        (void)try_start_detached("keep-on-top", [c = std::move(*conn), w, alive = alive_]() mutable {
            run(c.display(), w, *alive);
        });
    }
    ~AttentionGuard() { alive_->store(false); }
    AttentionGuard(const AttentionGuard&) = delete;
    AttentionGuard& operator=(const AttentionGuard&) = delete;

private:
    static void clear(Display* d, ::Window w) {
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

    static void run(Display* d, ::Window w, const std::atomic<bool>& alive) {
        const Atom net_state = XInternAtom(d, "_NET_WM_STATE", False);
        while (alive.load()) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (!alive.load() || ev.type == DestroyNotify) break;
            if (ev.type == PropertyNotify && ev.xproperty.atom == net_state && ev.xproperty.state == PropertyNewValue)
                clear(d, w);
        }
    }

    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

// ---- Host --------------------------------------------------------------------------------------

struct Host::Impl {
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

    Vec2 pointer;                 // the last pointer position a motion event gave
    bool pointer_known = false;

    Cursor frame_cursor = Cursor::Arrow;
    Cursor applied_cursor = Cursor::Arrow;
    GLFWcursor* glfw_cursors[12] = {};
    unsigned long x_cursors[12] = {};
    bool cursor_hidden = false;

    Vec2 size;                    // points
    int px_w = 0, px_h = 0;       // the same in pixels
    float scale = 1;              // pixels per point
    Vec2 monitor_origin, monitor_size;  // the main monitor, points
    bool visible = false;
    std::unique_ptr<TopKeeper> top_keeper;
    std::unique_ptr<AttentionGuard> attention_guard;

    // The caret of an active text field blinks 0.5 s on, 0.5 s off from `blink_start` (the last
    // input). A frame that only flips the caret, with nothing else changed, is put back from a
    // copy of the window taken when that phase was last drawn, so a window waiting for typing
    // costs next to nothing.
    double blink_start = 0;
    double caret_due = kNever;
    unsigned long caret_cache[2] = {0, 0};
    bool cache_valid[2] = {false, false};
    int cache_w = 0, cache_h = 0;
    GC gc = nullptr;

    Vec2 points(double x, double y) const {
        return Vec2{static_cast<float>(x / scale), static_cast<float>(y / scale)};
    }

    void push(Event e) {
        e.time = glfwGetTime();
        incoming.push_back(e);
    }
};

GLFWwindow* Host::glfw() const { return impl_->win; }
unsigned long Host::x11_window() const { return impl_->xwin; }
void* Host::x11_display() const { return impl_->dpy; }
RepaintHandle Host::repaint_handle() const { return RepaintHandle(impl_->shared); }
double Host::now() const { return glfwGetTime(); }
void Host::request_frame_at(double time) { impl_->deadline = std::min(impl_->deadline, time); }
void Host::request_frame() { request_frame_at(now()); }
void Host::close() { impl_->closing = true; }
Vec2 Host::window_size() const { return impl_->size; }
Vec2 Host::main_monitor_origin() const { return impl_->monitor_origin; }
Vec2 Host::main_monitor_size() const { return impl_->monitor_size; }

void Host::add_frame_hook(const std::string& name, std::function<void()> hook) {
    for (auto& [n, h] : impl_->hooks) {
        if (n == name) {
            h = std::move(hook);
            return;
        }
    }
    impl_->hooks.emplace_back(name, std::move(hook));
}

namespace {
bool window_manager_running(Display* d) {
    auto wm = read_property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
    return wm && wm->items > 0;
}

// Asks the window manager, once the window is mapped, to keep it on every desktop: some (openbox)
// read _NET_WM_STATE_STICKY only from a client message, and _NET_WM_DESKTOP is confirmed the same way.
void ask_for_every_desktop(Display* dpy, ::Window xw) {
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
    message("_NET_WM_DESKTOP", 0xFFFFFFFFL, kFromApplication, 0, 0);
    message("_NET_WM_STATE", kAdd, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_STICKY", False)), 0,
            kFromApplication);
}

}  // namespace

void Host::show(bool activate) {
    if (impl_->visible) return;
    const bool takes_focus = activate && (impl_->desc == nullptr || impl_->desc->takes_focus);
    if (takes_focus && !window_manager_running(impl_->dpy)) {
        // Without a window manager the window is mapped and given the keyboard under one server
        // grab, so no other client ever sees it shown but not yet focused (keys typed at it at
        // once reach it).
        glfwSetWindowAttrib(impl_->win, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
        XGrabServer(impl_->dpy);
        glfwShowWindow(impl_->win);
        XRaiseWindow(impl_->dpy, impl_->xwin);
        XSetInputFocus(impl_->dpy, impl_->xwin, RevertToParent, CurrentTime);
        XUngrabServer(impl_->dpy);
        XSync(impl_->dpy, False);  // the grab ends now (other connections, ours too, wait for it)
    } else {
        glfwSetWindowAttrib(impl_->win, GLFW_FOCUS_ON_SHOW, takes_focus ? GLFW_TRUE : GLFW_FALSE);
        glfwShowWindow(impl_->win);
    }
    if (impl_->desc != nullptr && impl_->desc->sticky && !impl_->desc->override_redirect &&
        window_manager_running(impl_->dpy))
        ask_for_every_desktop(impl_->dpy, impl_->xwin);
    if (impl_->desc != nullptr && impl_->desc->always_on_top) {
        // A window manager keeps it above (_NET_WM_STATE_ABOVE); a raise of our own would only
        // make some of them flag the window as asking for attention.
        if (!window_manager_running(impl_->dpy)) XRaiseWindow(impl_->dpy, impl_->xwin);
        if (!impl_->top_keeper) impl_->top_keeper = std::make_unique<TopKeeper>(impl_->xwin);
    }
    if (impl_->desc != nullptr && !impl_->desc->taskbar && !impl_->desc->override_redirect && !impl_->attention_guard &&
        window_manager_running(impl_->dpy))
        impl_->attention_guard = std::make_unique<AttentionGuard>(impl_->xwin);
    XFlush(impl_->dpy);
    impl_->visible = true;
    impl_->want_frame = true;
    impl_->exposed = true;
}

void Host::hide() {
    if (!impl_->visible) return;
    glfwHideWindow(impl_->win);
    impl_->visible = false;
}

void Host::set_geometry(Vec2 pos, Vec2 size) {
    const float k = impl_->scale;
    const int w = std::max(1, static_cast<int>(std::lround(size.x * k)));
    const int h = std::max(1, static_cast<int>(std::lround(size.y * k)));
    glfwSetWindowPos(impl_->win, static_cast<int>(std::lround(pos.x * k)), static_cast<int>(std::lround(pos.y * k)));
    glfwSetWindowSize(impl_->win, w, h);
    impl_->px_w = w, impl_->px_h = h;
    impl_->size = Vec2{static_cast<float>(w) / k, static_cast<float>(h) / k};
    impl_->want_frame = true;
}

Host* current_host() { return g_current_host; }

// ---- Frame -------------------------------------------------------------------------------------

const std::vector<Event>& Frame::events() const { return host_.impl()->frame_events; }
double Frame::now() const { return host_.now(); }
Vec2 Frame::window_size() const { return host_.window_size(); }
void Frame::request_frame_at(double time) { host_.request_frame_at(time); }
void Frame::request_frame_in(double seconds) { host_.request_frame_at(host_.now() + std::max(seconds, 0.0)); }
void Frame::close() { host_.close(); }
void Frame::set_cursor(Cursor c) { host_.impl()->frame_cursor = c; }
void Frame::covers_window() { host_.impl()->opaque_frame = true; }
bool Frame::window_exposed() const { return host_.impl()->exposed; }
void Frame::redraw_only(Vec2 min, Vec2 max) { host_.impl()->damage = std::array<float, 4>{min.x, min.y, max.x, max.y}; }

// ---- The loop ----------------------------------------------------------------------------------

namespace {

Host::Impl* impl_of(GLFWwindow* w) { return static_cast<Host::Impl*>(glfwGetWindowUserPointer(w)); }

void install_callbacks(GLFWwindow* win) {
    glfwSetKeyCallback(win, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        Event e;
        e.kind = Event::Kind::Key;
        e.key = key, e.scancode = scancode, e.action = action, e.mods = mods;
        impl_of(w)->push(e);
    });
    glfwSetCharCallback(win, [](GLFWwindow* w, unsigned int cp) {
        Event e;
        e.kind = Event::Kind::Char;
        e.codepoint = cp;
        impl_of(w)->push(e);
    });
    glfwSetMouseButtonCallback(win, [](GLFWwindow* w, int button, int action, int mods) {
        Event e;
        e.kind = Event::Kind::Button;
        e.button = button, e.action = action, e.mods = mods;
        // Where the pointer was when the button changed: the last motion received, not where it
        // is now (glfwGetCursorPos asks the server, which may already be further along).
        Host::Impl* im = impl_of(w);
        if (im->pointer_known) {
            e.pos = im->pointer;
        } else {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            e.pos = im->points(x, y);
        }
        im->push(e);
    });
    glfwSetCursorPosCallback(win, [](GLFWwindow* w, double x, double y) {
        Event e;
        e.kind = Event::Kind::Motion;
        e.pos = impl_of(w)->points(x, y);
        impl_of(w)->pointer = e.pos;
        impl_of(w)->pointer_known = true;
        impl_of(w)->push(e);
    });
    glfwSetCursorEnterCallback(win, [](GLFWwindow* w, int entered) {
        Event e;
        e.kind = Event::Kind::Motion;
        if (entered) {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            e.pos = impl_of(w)->points(x, y);
        } else {
            e.pos = Vec2{-FLT_MAX, -FLT_MAX};  // the pointer left the window
        }
        impl_of(w)->push(e);
    });
    glfwSetScrollCallback(win, [](GLFWwindow* w, double dx, double dy) {
        Event e;
        e.kind = Event::Kind::Wheel;
        e.wheel = Vec2{static_cast<float>(dx), static_cast<float>(dy)};
        // GLFW gives a wheel turn no modifiers: the ones held now.
        auto held = [w](int a, int b) {
            return glfwGetKey(w, a) == GLFW_PRESS || glfwGetKey(w, b) == GLFW_PRESS;
        };
        if (held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT)) e.mods |= GLFW_MOD_SHIFT;
        if (held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL)) e.mods |= GLFW_MOD_CONTROL;
        if (held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT)) e.mods |= GLFW_MOD_ALT;
        if (held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER)) e.mods |= GLFW_MOD_SUPER;
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        e.pos = impl_of(w)->points(x, y);
        impl_of(w)->push(e);
    });
    glfwSetWindowFocusCallback(win, [](GLFWwindow* w, int focused) {
        Event e;
        e.kind = Event::Kind::Focus;
        e.focused = focused != 0;
        impl_of(w)->push(e);
    });
    glfwSetWindowCloseCallback(win, [](GLFWwindow* w) {
        glfwSetWindowShouldClose(w, GLFW_FALSE);
        Event e;
        e.kind = Event::Kind::CloseRequest;
        impl_of(w)->push(e);
    });
    glfwSetWindowSizeCallback(win, [](GLFWwindow* w, int width, int height) {
        Host::Impl* im = impl_of(w);
        im->px_w = width, im->px_h = height;
        im->size = Vec2{static_cast<float>(width) / im->scale, static_cast<float>(height) / im->scale};
        im->want_frame = true;
    });
    glfwSetWindowRefreshCallback(win, [](GLFWwindow* w) {
        impl_of(w)->want_frame = true;
        impl_of(w)->exposed = true;
    });
}

}  // namespace

std::vector<Event> take_frame_slice(std::deque<Event>& queue) {
    std::vector<Event> out;
    std::vector<std::pair<int, int>> keys_changed;     // (key, action)
    std::vector<std::pair<int, int>> buttons_changed;  // (button, action)
    bool button_seen = false;
    auto changed = [](const std::vector<std::pair<int, int>>& v, int id) {
        for (auto [k, a] : v)
            if (k == id) return true;
        return false;
    };
    while (!queue.empty()) {
        const Event& e = queue.front();
        if (e.kind == Event::Kind::Key) {
            // A repeat is a press of its own: GLFW reports a second press that follows a release
            // within 20 ms (as XTest typing sends them) as a repeat and drops the release.
            if (changed(keys_changed, e.key)) break;
            keys_changed.emplace_back(e.key, e.action);
        } else if (e.kind == Event::Kind::Button) {
            if (changed(buttons_changed, e.button)) break;
            buttons_changed.emplace_back(e.button, e.action);
            button_seen = true;
        } else if (e.kind == Event::Kind::Motion) {
            if (button_seen) break;
        }
        out.push_back(e);
        queue.pop_front();
    }
    return out;
}

namespace {

void feed_imgui(const std::vector<Event>& events) {
    ImGuiIO& io = ImGui::GetIO();
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Kind::Key:
            if (e.key >= 0 && e.key < 512) {
                io.KeysDown[e.key] = e.action != Event::Release;
                // ImGui sees a press when the key's held time starts again at 0.
                if (e.action == Event::Repeat) io.KeysDownDuration[e.key] = -1.0f;
            }
            break;
        case Event::Kind::Char:
            if (e.codepoint > 0 && e.codepoint < 0x10000) io.AddInputCharacter(e.codepoint);
            break;
        case Event::Kind::Button:
            if (e.button >= 0 && e.button < 5) io.MouseDown[e.button] = e.action == Event::Press;
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            break;
        case Event::Kind::Motion:
            io.MousePos = ImVec2(e.pos.x, e.pos.y);
            break;
        case Event::Kind::Wheel:
            io.MouseWheel += e.wheel.y;
            io.MouseWheelH += e.wheel.x;
            break;
        case Event::Kind::Focus:
            io.AddFocusEvent(e.focused);
            break;
        case Event::Kind::CloseRequest:
            break;
        }
    }
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void set_key_map(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

const char* clipboard_get(void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); }
void clipboard_set(void* user, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(user), text); }

// ---- Window properties -------------------------------------------------------------------------

struct MainMonitor {
    int x = 0, y = 0, w = 0, h = 0;
};

// The main monitor (platform/x11.h's one answer); without RandR monitors, the whole X screen.
MainMonitor main_monitor(Display* dpy) {
    if (auto m = x11_main_monitor(dpy))
        return {m->bounds.x, m->bounds.y, static_cast<int>(m->bounds.width), static_cast<int>(m->bounds.height)};
    return {0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
}

void set_window_properties(Display* dpy, ::Window xw, const WindowDesc& d) {
    auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    // _NET_WM_STATE, as the window manager reads it when the window is first mapped.
    std::vector<Atom> states;
    if (d.always_on_top) states.push_back(atom("_NET_WM_STATE_ABOVE"));
    if (d.sticky) states.push_back(atom("_NET_WM_STATE_STICKY"));
    if (!d.taskbar) {
        states.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
        states.push_back(atom("_NET_WM_STATE_SKIP_PAGER"));
    }
    if (!states.empty())
        XChangeProperty(dpy, xw, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    if (d.sticky && !d.override_redirect) {
        // Every desktop, as the window manager reads it at the map (0xFFFFFFFF: all of them).
        const long all = 0xFFFFFFFFL;
        XChangeProperty(dpy, xw, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
    }
    if (!d.takes_focus) {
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
            unsigned long flags, functions, decorations;
            long input_mode;
            unsigned long status;
        } mwm{1 | 2, 1 | 16, 1 | 64, 0, 0};
        XChangeProperty(dpy, xw, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&mwm), 5);
    }
    if (d.override_redirect) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        XChangeWindowAttributes(dpy, xw, CWOverrideRedirect, &a);
    }
}

void create_cursors(Host::Impl& im) {
    im.glfw_cursors[static_cast<int>(Cursor::Arrow)] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    im.glfw_cursors[static_cast<int>(Cursor::Hand)] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    im.glfw_cursors[static_cast<int>(Cursor::IBeam)] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    im.glfw_cursors[static_cast<int>(Cursor::Crosshair)] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
    im.glfw_cursors[static_cast<int>(Cursor::ResizeEW)] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    im.glfw_cursors[static_cast<int>(Cursor::ResizeNS)] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
}

// The shapes GLFW 3.3 lacks: the theme's cursor by name, else the core cursor font's.
unsigned long x_cursor(Host::Impl& im, Cursor c) {
    unsigned long& slot = im.x_cursors[static_cast<int>(c)];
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
    default: return 0;
    }
    for (const char* n : s.names) {
        if (n == nullptr) continue;
        if (::Cursor xc = XcursorLibraryLoadCursor(im.dpy, n); xc != kXNone) return slot = xc;
    }
    return slot = XCreateFontCursor(im.dpy, s.core);
}

Cursor from_imgui(ImGuiMouseCursor c) {
    switch (c) {
    case ImGuiMouseCursor_TextInput: return Cursor::IBeam;
    case ImGuiMouseCursor_ResizeAll: return Cursor::Move;
    case ImGuiMouseCursor_ResizeNS: return Cursor::ResizeNS;
    case ImGuiMouseCursor_ResizeEW: return Cursor::ResizeEW;
    case ImGuiMouseCursor_ResizeNESW: return Cursor::ResizeNESW;
    case ImGuiMouseCursor_ResizeNWSE: return Cursor::ResizeNWSE;
    case ImGuiMouseCursor_Hand: return Cursor::Hand;
    case ImGuiMouseCursor_None: return Cursor::Hidden;
    default: return Cursor::Arrow;
    }
}

void apply_cursor(Host::Impl& im, Cursor c) {
    if (c == im.applied_cursor) return;
    im.applied_cursor = c;
    if (c == Cursor::Hidden) {
        glfwSetInputMode(im.win, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        im.cursor_hidden = true;
        return;
    }
    if (im.cursor_hidden) {
        glfwSetInputMode(im.win, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        im.cursor_hidden = false;
    }
    if (GLFWcursor* gc = im.glfw_cursors[static_cast<int>(c)]) {
        glfwSetCursor(im.win, gc);
        return;
    }
    if (unsigned long xc = x_cursor(im, c)) {
        XDefineCursor(im.dpy, im.xwin, xc);
        XFlush(im.dpy);
    }
}

// True while a window is still being measured (ImGui fits new and auto-sized windows, tooltips
// among them, over the next frames).
bool windows_settling() {
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active) continue;
        if (w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0 || w->AutoFitFramesX > 0 ||
            w->AutoFitFramesY > 0)
            return true;
    }
    return false;
}

constexpr double kBlinkHalf = 0.5;
constexpr long kMaxCachedPixels = 2L * 1024 * 1024;

bool text_input_active() {
    ImGuiContext& g = *GImGui;
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

int caret_phase(const Host::Impl& im, double now) {
    return static_cast<int>(std::floor(std::max(now - im.blink_start, 0.0) / kBlinkHalf)) % 2;  // 0 on, 1 off
}

double next_caret_flip(const Host::Impl& im, double now) {
    const double k = std::floor(std::max(now - im.blink_start, 0.0) / kBlinkHalf) + 1.0;
    return im.blink_start + k * kBlinkHalf;
}

// Makes ImGui draw the caret in this frame's phase (ImGui's own blink runs 0.8 s on, 0.4 s off).
void steer_caret(const Host::Impl& im, double now, float dt) {
    if (!text_input_active()) return;
    GImGui->InputTextState.CursorAnim = caret_phase(im, now) == 0 ? -1000.0f : 0.9f - dt;
}

void drop_caret_cache(Host::Impl& im) {
    for (unsigned long& p : im.caret_cache)
        if (p != 0) XFreePixmap(im.dpy, p), p = 0;
    im.cache_valid[0] = im.cache_valid[1] = false;
}

// Keeps a copy of what the window shows now as the picture of caret phase `phase`.
void remember_phase(Host::Impl& im, int phase) {
    const int w = im.px_w, h = im.px_h;
    if (w <= 0 || h <= 0 || static_cast<long>(w) * h > kMaxCachedPixels) return;
    if (w != im.cache_w || h != im.cache_h) {
        drop_caret_cache(im);
        im.cache_w = w, im.cache_h = h;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(im.dpy, im.xwin, &a)) return;
    if (im.gc == nullptr) {
        XGCValues v{};
        v.graphics_exposures = False;
        im.gc = XCreateGC(im.dpy, im.xwin, GCGraphicsExposures, &v);
    }
    if (im.caret_cache[phase] == 0) im.caret_cache[phase] = XCreatePixmap(im.dpy, im.xwin, w, h, a.depth);
    XCopyArea(im.dpy, im.xwin, im.caret_cache[phase], im.gc, 0, 0, w, h, 0, 0);
    im.cache_valid[phase] = true;
}

bool show_remembered_phase(Host::Impl& im, int phase) {
    if (!im.cache_valid[phase] || im.caret_cache[phase] == 0 || im.cache_w != im.px_w || im.cache_h != im.px_h)
        return false;
    XCopyArea(im.dpy, im.caret_cache[phase], im.xwin, im.gc, 0, 0, im.cache_w, im.cache_h, 0, 0);
    XFlush(im.dpy);
    return true;
}

}  // namespace

using CopySubBufferFn = void (*)(Display*, ::Window, int, int, int, int);
using CurrentDrawableFn = ::Window (*)();

// Draws and presents only the frame's damage rectangle; false when the whole window must be
// drawn (no damage given, or the server's GL cannot copy part of a buffer).
static bool present_part(Host::Impl& im, int fb_w, int fb_h) {
    if (!im.damage) return false;
    static CopySubBufferFn copy_sub = reinterpret_cast<CopySubBufferFn>(
        glfwGetProcAddress("glXCopySubBufferMESA"));
    // The GLX drawable of the window (not the X window itself): the one the context draws to.
    static CurrentDrawableFn current_drawable = reinterpret_cast<CurrentDrawableFn>(
        glfwGetProcAddress("glXGetCurrentDrawable"));
    if (copy_sub == nullptr || current_drawable == nullptr) return false;
    const ::Window drawable = current_drawable();
    if (drawable == 0) return false;
    // The damage is in points; the buffer in pixels.
    const auto& d = *im.damage;
    const float k = im.scale;
    const int x0 = std::clamp(static_cast<int>(std::floor(d[0] * k)), 0, fb_w);
    const int y0 = std::clamp(static_cast<int>(std::floor(d[1] * k)), 0, fb_h);
    const int x1 = std::clamp(static_cast<int>(std::ceil(d[2] * k)), 0, fb_w);
    const int y1 = std::clamp(static_cast<int>(std::ceil(d[3] * k)), 0, fb_h);
    if (x1 <= x0 || y1 <= y0) return true;  // nothing changed: nothing drawn, nothing shown
    // Every draw command is clipped to the damage as well (clip rectangles are in points); the
    // back buffer keeps the rest.
    ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
            cmd.ClipRect.x = std::max(cmd.ClipRect.x, static_cast<float>(x0) / k);
            cmd.ClipRect.y = std::max(cmd.ClipRect.y, static_cast<float>(y0) / k);
            cmd.ClipRect.z = std::min(cmd.ClipRect.z, static_cast<float>(x1) / k);
            cmd.ClipRect.w = std::min(cmd.ClipRect.w, static_cast<float>(y1) / k);
        }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, fb_h - y1, x1 - x0, y1 - y0);
    if (!im.opaque_frame) glClear(GL_COLOR_BUFFER_BIT);
    render_draw_data(data, fb_w, fb_h);
    glDisable(GL_SCISSOR_TEST);
    copy_sub(im.dpy, drawable, x0, fb_h - y1, x1 - x0, y1 - y0);
    return true;
}

namespace {

// The font atlas as a one-channel texture (a quarter of the RGBA one ImGui's backend makes); ImGui
// samples it as white with the coverage as alpha.
void upload_font_atlas(unsigned& tex) {
    ImGuiIO& io = ImGui::GetIO();
    static const bool swizzle = [] {
        int major = 0, minor = 0;
        if (const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION))) std::sscanf(v, "%d.%d", &major, &minor);
        return major > 3 || (major == 3 && minor >= 3);
    }();
    if (tex == 0) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    if (swizzle) {
        io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, px);
        const GLint sw[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, sw);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else {
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)));
    io.Fonts->ClearTexData();
    // The pixels just freed (some baked on another thread's heap) go back to the system.
    malloc_trim(0);
}

}  // namespace

namespace {

// GLFW's last error (on whichever thread called it), for the line that says why no window opened.
std::mutex g_glfw_error_mutex;
std::string g_glfw_error;
void note_glfw_error(int code, const char* description) {
    std::lock_guard lock(g_glfw_error_mutex);
    g_glfw_error = fmt::format("GLFW error {:#x}: {}", code, description ? description : "");
}

void no_window(const char* why) {
    std::string line = fmt::format("veltrane: couldn't open a window: {}", why);
    {
        std::lock_guard lock(g_glfw_error_mutex);
        if (!g_glfw_error.empty()) line += " (" + g_glfw_error + ")";
    }
    std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

int run_window(const WindowDesc& desc, const AppCreator& creator) {
    // A server that goes away (every logout) ends the process at once with its own status.
    X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);
    glfwSetErrorCallback(note_glfw_error);
    // The desktop's scale comes first: the fonts are baked at it.
    const float scale = pixels_per_point();
    // The common fonts are baked while GLFW and the GL driver start.
    std::future<PrebakedFonts> prebaked;
    try {
        prebaked = std::async(std::launch::async, prebake_fonts, desc.fonts);
    } catch (const std::system_error&) {
        // No thread to spare: the fonts are baked as they are asked for.
    }
    auto drop_prebaked = [&] {
        if (prebaked.valid()) {
            PrebakedFonts f = prebaked.get();
            release_font_data(f.atlas);
            IM_DELETE(f.atlas);
        }
    };
    if (!glfwInit()) {
        no_window("no X server");
        drop_prebaked();
        return 1;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, desc.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, desc.decorations ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, desc.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, desc.takes_focus ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, desc.takes_focus ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, desc.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    const std::string app_name = desc.app_name.empty() ? std::string("Veltrane") : desc.app_name;
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "veltrane");
    // Points to pixels; a window larger than the main monitor is fitted to it.
    const MainMonitor mon = main_monitor(glfwGetX11Display());
    auto pixels = [scale](float points) { return std::max(1, static_cast<int>(std::lround(points * scale))); };
    const int w = std::min(pixels(desc.inner_size.x), std::max(mon.w, 1));
    const int h = std::min(pixels(desc.inner_size.y), std::max(mon.h, 1));
    GLFWwindow* win = glfwCreateWindow(w, h, desc.title.c_str(), nullptr, nullptr);
    if (win == nullptr) {
        no_window("no OpenGL 3");
        glfwTerminate();
        drop_prebaked();
        return 1;
    }

    Host::Impl im;
    im.win = win;
    im.desc = &desc;
    im.dpy = glfwGetX11Display();
    im.xwin = glfwGetX11Window(win);
    im.scale = scale;
    im.px_w = w, im.px_h = h;
    im.size = Vec2{static_cast<float>(w) / scale, static_cast<float>(h) / scale};
    im.monitor_origin = Vec2{static_cast<float>(mon.x) / scale, static_cast<float>(mon.y) / scale};
    im.monitor_size = Vec2{static_cast<float>(mon.w) / scale, static_cast<float>(mon.h) / scale};
    glfwSetWindowUserPointer(win, &im);
    Host host(&im);
    g_current_host = &host;

    // Properties before the first map.
    if (desc.min_size || desc.max_size) {
        // The limits never keep the window larger than the size it was fitted to.
        const int minw = desc.min_size ? std::min(pixels(desc.min_size->x), w) : GLFW_DONT_CARE;
        const int minh = desc.min_size ? std::min(pixels(desc.min_size->y), h) : GLFW_DONT_CARE;
        const int maxw = desc.max_size ? std::max(std::min(pixels(desc.max_size->x), std::max(mon.w, 1)), w) : GLFW_DONT_CARE;
        const int maxh = desc.max_size ? std::max(std::min(pixels(desc.max_size->y), std::max(mon.h, 1)), h) : GLFW_DONT_CARE;
        glfwSetWindowSizeLimits(win, minw, minh, maxw, maxh);
    }
    if (desc.icon && !desc.icon->empty()) {
        GLFWimage img{static_cast<int>(desc.icon->width), static_cast<int>(desc.icon->height),
                      const_cast<unsigned char*>(desc.icon->rgba.data())};
        glfwSetWindowIcon(win, 1, &img);
    }
    set_window_properties(im.dpy, im.xwin, desc);
    if (desc.position) {
        glfwSetWindowPos(win, mon.x + static_cast<int>(std::lround(desc.position->x * scale)),
                         mon.y + static_cast<int>(std::lround(desc.position->y * scale)));
    } else if (desc.centred) {
        glfwSetWindowPos(win, mon.x + (mon.w - w) / 2, mon.y + (mon.h - h) / 2);
    }

    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    install_callbacks(win);
    create_cursors(im);
    // GLFW 3.3 leaves Xlib's default (fatal) error handler behind after making the window; the
    // kit's own connections (theme watcher, staying on top) get their errors recorded again.
    X11Connection::trap_errors_after_toolkit();
    X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);

    IMGUI_CHECKVERSION();
    PrebakedFonts fonts;
    if (prebaked.valid()) fonts = prebaked.get();
    ImGuiContext* ctx = ImGui::CreateContext(fonts.atlas);
    ImGuiIO& io = ImGui::GetIO();
    if (fonts.atlas != nullptr) adopt_fonts(fonts);
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "veltrane";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.ClipboardUserData = win;
    io.GetClipboardTextFn = clipboard_get;
    io.SetClipboardTextFn = clipboard_set;
    set_key_map(io);
    io.DisplaySize = ImVec2(im.size.x, im.size.y);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // The fonts are baked at their size times the scale and drawn at their size in points.
    io.FontGlobalScale = 1.0f / scale;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui_ImplOpenGL3_Init("#version 130");
    {
        // The backend makes its shaders and an RGBA font texture; the texture is replaced by a
        // one-channel one (upload_font_atlas), so it is made from a stand-in atlas of one glyph.
        ImFontAtlas* real = io.Fonts;
        ImFontAtlas stand_in;
        ImFontConfig tiny;
        tiny.SizePixels = 4;
        static const ImWchar kSpace[] = {0x20, 0x20, 0};
        tiny.GlyphRanges = kSpace;
        stand_in.AddFontDefault(&tiny);
        stand_in.Flags = ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
        io.Fonts = &stand_in;
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts = real;
    }
    unsigned font_texture = 0;

    CreationContext cc{host, ctx};
    std::unique_ptr<App> app = creator ? creator(cc) : nullptr;
    if (!app) {
        forget_fonts();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(ctx);
        release_font_data(fonts.atlas);
    IM_DELETE(fonts.atlas);
        g_current_host = nullptr;
        {
            std::lock_guard g(im.shared->lock);
            im.shared->alive = false;
        }
        glfwDestroyWindow(win);
        glfwTerminate();
        return 0;
    }
    if (!desc.start_hidden) host.show(desc.takes_focus);

    auto upload_fonts = [&] { upload_font_atlas(font_texture); };
    bake_pending_fonts();
    upload_fonts();

    auto draw_one = [&](bool with_events) {
        ImGuiIO& io2 = ImGui::GetIO();
        const double now = glfwGetTime();
        io2.DeltaTime = im.last_frame < 0 ? 1.0f / 60.0f : static_cast<float>(std::max(now - im.last_frame, 1e-5));
        im.last_frame = now;
        io2.DisplaySize = ImVec2(im.size.x, im.size.y);
        io2.DisplayFramebufferScale = ImVec2(im.scale, im.scale);
        if (!with_events) im.frame_events.clear();
        for (auto& [name, hook] : im.hooks) hook();
        if (bake_pending_fonts()) upload_fonts(), im.atlas_rebuilt = true;
        steer_caret(im, now, io2.DeltaTime);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ui_log_begin_frame(im.scale);
        im.frame_cursor = Cursor::Arrow;
        Frame frame(host);
        app->frame(frame);
        ImGui::Render();
    };

    while (!im.closing) {
        // Wait for something to do.
        const bool pending = !im.queue.empty() || im.want_frame || im.shared->requested.load();
        if (pending) {
            glfwPollEvents();
        } else if (std::min(im.deadline, im.caret_due) < kNever) {
            const double wait = std::min(im.deadline, im.caret_due) - glfwGetTime();
            if (wait > 0) glfwWaitEventsTimeout(wait);
            else glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        for (Event& e : im.incoming) im.queue.push_back(e);
        im.incoming.clear();

        const double now = glfwGetTime();
        const bool requested = im.shared->requested.exchange(false);
        if (requested) im.deadline = std::min(im.deadline, now);
        const bool input = !im.queue.empty();
        const bool caret_only = !im.want_frame && !input && now < im.deadline && now >= im.caret_due;
        if (caret_only) {
            im.caret_due = next_caret_flip(im, now);
            if (show_remembered_phase(im, caret_phase(im, now))) continue;
        }
        bool due = im.want_frame || input || now >= im.deadline || caret_only;
        if (!due) continue;
        if (!input && !im.want_frame && im.last_frame >= 0 && now - im.last_frame < kMinFrameInterval) {
            im.deadline = im.last_frame + kMinFrameInterval;
            continue;
        }
        im.want_frame = false;
        im.deadline = kNever;

        im.frame_events = take_frame_slice(im.queue);
        app->filter_input(im.frame_events);
        bool close_requested = false;
        for (const Event& e : im.frame_events)
            if (e.kind == Event::Kind::CloseRequest) close_requested = true;
        feed_imgui(im.frame_events);
        const bool had_events = !im.frame_events.empty();
        for (const Event& e : im.frame_events)
            if (e.kind == Event::Kind::Key || e.kind == Event::Kind::Char || e.kind == Event::Kind::Button)
                im.blink_start = now;

        im.damage.reset();
        im.opaque_frame = false;
        draw_one(true);
        im.exposed = false;
        // A dialog's GTK (started by the frame) puts GDK's handler in place of ours.
        X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);
        // A frame that asked for sizes not baked yet, or drew characters its fonts lacked, is drawn
        // again at once with them.
        for (int redo = 0; redo < 2 && fonts_pending(); ++redo) {
            im.damage.reset();
            im.opaque_frame = false;
            draw_one(false);
        }
        // Text already on the screen may have changed with the atlas: all of it is drawn again.
        if (im.atlas_rebuilt) im.damage.reset(), im.atlas_rebuilt = false;

        const int fb_w = im.px_w, fb_h = im.px_h;
        glViewport(0, 0, static_cast<GLsizei>(fb_w), static_cast<GLsizei>(fb_h));
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        // GLFW answers true only for an alpha visual while a compositor runs.
        if (desc.transparent && glfwGetWindowAttrib(win, GLFW_TRANSPARENT_FRAMEBUFFER)) glClearColor(0, 0, 0, 0);
        else glClearColor(bg.x, bg.y, bg.z, 1.0f);
        if (!present_part(im, fb_w, fb_h)) {
            if (!im.opaque_frame) glClear(GL_COLOR_BUFFER_BIT);
            render_draw_data(ImGui::GetDrawData(), fb_w, fb_h);
            glfwSwapBuffers(win);
        }
        ++im.frames;

        if (ui_log_enabled()) {
            int wx = 0, wy = 0;
            glfwGetWindowPos(win, &wx, &wy);  // a round trip to the server: only for the log
            ui_log_end_frame(wx, wy, im.px_w, im.px_h);
        }

        const Cursor c = im.frame_cursor != Cursor::Arrow ? im.frame_cursor : from_imgui(ImGui::GetMouseCursor());
        apply_cursor(im, c);

        if (text_input_active()) {
            if (!caret_only) im.cache_valid[0] = im.cache_valid[1] = false;
            remember_phase(im, caret_phase(im, now));
            im.caret_due = next_caret_flip(im, now);
        } else {
            im.caret_due = kNever;
            im.cache_valid[0] = im.cache_valid[1] = false;
        }
        // ImGui settles some changes (focus requests, layout measured in the previous frame) one
        // frame later: a frame with input, and the first frames, get one more.
        if (had_events || im.frames <= 2 || windows_settling()) im.deadline = std::min(im.deadline, glfwGetTime());
        if (!im.queue.empty()) im.want_frame = true;

        if (close_requested && !app->keep_open_on_close_request()) im.closing = true;
    }

    app->on_exit();
    app.reset();
    im.top_keeper.reset();
    im.attention_guard.reset();
    {
        std::lock_guard g(im.shared->lock);
        im.shared->alive = false;
    }
    drop_caret_cache(im);
    if (im.gc != nullptr) XFreeGC(im.dpy, im.gc);
    forget_fonts();
    if (font_texture != 0) glDeleteTextures(1, &font_texture);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    release_font_data(fonts.atlas);
    IM_DELETE(fonts.atlas);
    g_current_host = nullptr;
    for (GLFWcursor* c : im.glfw_cursors)
        if (c != nullptr) glfwDestroyCursor(c);
    for (unsigned long c : im.x_cursors)
        if (c != 0) XFreeCursor(im.dpy, c);
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}

}  // namespace veltrane::ui
