// What a window asks of its host (ui_kit/host.h); the rest of the host is listed in
// ui_kit/host_internal.h.
//   The desktop's scale
//   Repaint handle
//   Host          frames asked for, frame hooks, showing, hiding and placing the window
//   Frame
#include "ui_kit/host.h"

#include <algorithm>
#include <cmath>

#include "platform/x11.h"
#include "ui_kit/host_internal.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace veltrane::ui {

namespace {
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

// ---- Host --------------------------------------------------------------------------------------

void Host::Impl::push(Event e) {
    e.time = glfwGetTime();
    if (e.kind == Event::Kind::Wheel) e.mods = held.mods();
    held.see(e);
    incoming.push_back(e);
}

NativeWindow Host::native_window() const { return NativeWindowAccess::wrap(impl_->xwin); }
RepaintHandle Host::repaint_handle() const { return RepaintHandle(impl_->shared); }
double Host::now() const { return glfwGetTime(); }
void Host::request_frame_at(double time) { impl_->deadline = std::min(impl_->deadline, time); }
void Host::request_frame() { request_frame_at(now()); }
void Host::close() { impl_->closing = true; }
Vec2 Host::window_size() const { return impl_->size; }
Vec2 Host::main_monitor_size() const { return impl_->monitor_size; }

// A hook under a name already present replaces the old one in its place, so the order stays the
// same and re-registering does not make it run twice.
void Host::add_frame_hook(const std::string& name, std::function<void()> hook) {
    for (auto& [n, h] : impl_->hooks) {
        if (n == name) {
            h = std::move(hook);
            return;
        }
    }
    impl_->hooks.emplace_back(name, std::move(hook));
}

void Host::show(bool activate) {
    if (impl_->visible) return;
    const bool takes_focus = activate && (impl_->desc == nullptr || impl_->desc->takes_focus);
    // Asked of the server at most once: each question is a round trip.
    std::optional<bool> wm_known;
    auto wm = [&] {
        if (!wm_known) wm_known = window_manager_running(impl_->dpy);
        return *wm_known;
    };
    if (takes_focus && !wm()) {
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
    if (impl_->desc != nullptr && impl_->desc->sticky && !impl_->desc->override_redirect && wm())
        ask_for_every_desktop(impl_->dpy, impl_->xwin);
    if (impl_->desc != nullptr && impl_->desc->always_on_top) {
        // A window manager keeps it above (_NET_WM_STATE_ABOVE); a raise of our own would only
        // make some of them flag the window as asking for attention.
        if (!wm()) XRaiseWindow(impl_->dpy, impl_->xwin);
        if (!impl_->top_keeper && impl_->stay_above == StayAbove::AsDescribed)
            impl_->top_keeper = std::make_unique<TopKeeper>(impl_->xwin, StayAbove::AsDescribed);
    }
    if (impl_->desc != nullptr && !impl_->desc->taskbar && !impl_->desc->override_redirect && !impl_->attention_guard &&
        wm())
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
void set_current_host(Host* host) { g_current_host = host; }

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

}  // namespace veltrane::ui
