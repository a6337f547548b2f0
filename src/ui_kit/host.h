#pragma once
// The window host: one GLFW window with Dear ImGui 1.86 on OpenGL 3, run on the main thread.
//
// The host owns the loop. It keeps its own per-frame list of input events (ImGui 1.86 has no
// input queue), feeds ImGui from it, and draws frames on demand: it sleeps until an event, a
// repaint request from another thread, or the earliest deadline a window asked for. A window
// that nothing changes draws nothing and uses no CPU.
//
// A window process: build a WindowDesc, then `run_window(desc, creator)`. The creator runs once
// the GL context and ImGui exist (fonts, theme and textures may be made there) and returns the
// window's App. `run_window` returns when the window closes.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "image/image.h"
#include "platform/native_window.h"

struct ImGuiContext;

namespace veltrane::ui {

using Vec2 = veltrane::Vec2;

// What a window process asks of its one window. Unset optionals keep GLFW's defaults.
// The kit's font families (theme.h: font()).
enum class FontFamily { Regular, Medium, SemiBold, Monospace };

struct WindowDesc {
    std::string title;
    std::string app_name;                 // WM_CLASS class; the instance is always "veltrane"
    Vec2 inner_size{800, 600};            // points (pixels_per_point() pixels each); fitted to the main monitor
    std::optional<Vec2> min_size;
    std::optional<Vec2> max_size;
    std::optional<Vec2> position;         // outer position, from the main monitor's top-left
    std::optional<Image> icon;            // _NET_WM_ICON (64 x 64 app icon for most windows)
    bool centred = false;                 // on the main monitor, its origin added
    bool resizable = true;
    bool decorations = true;
    bool takes_focus = true;              // false: WM_HINTS input False, not focused on map
    bool taskbar = true;                  // false: _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER
    bool always_on_top = false;           // GLFW floating + _NET_WM_STATE_ABOVE, raises itself
    bool sticky = false;                  // _NET_WM_STATE_STICKY (all desktops)
    // An ARGB visual: where a compositor runs, what the App leaves undrawn is see-through (the
    // thumbnail's rounded corners); without one the window's background colour shows there.
    bool transparent = false;
    bool maximise_button = true;
    bool override_redirect = false;       // the capture overlay: no window manager involvement
    bool start_hidden = false;            // created and drawn once unmapped; App shows it later
    // The fonts (family, size) baked on a thread while the window starts: each costs the process
    // its glyph tables (about 70 KB). A size asked for that is not among them is baked before the
    // next frame. Unset: the sizes most windows use.
    std::optional<std::vector<std::pair<FontFamily, float>>> fonts;
};

// The desktop's scale for this process's windows, in pixels per point (platform/x11.h:
// desktop_scale: GDK_SCALE, else Xft.dpi / 96; at least 0.5). Read once from the X server named
// by DISPLAY; 1 without one. Every size a window asks for is in points: its pixels are points
// times this, its fonts are baked at their size times this, its textures asked at points times
// this. Callable from any thread.
float pixels_per_point();

// One raw input event, in the order the host received it. A key pressed again within 20 ms of
// its release (XTest typing, fast taps) arrives as a Repeat without the release between: where a
// key acts, treat Repeat like Press.
struct Event {
    enum class Kind { Key, Char, Button, Motion, Wheel, Focus, CloseRequest };
    enum Action { Release = 0, Press = 1, Repeat = 2 };
    Kind kind = Kind::Motion;
    int key = 0;            // GLFW_KEY_* (Key)
    int scancode = 0;       // (Key)
    int action = 0;         // Release / Press / Repeat (Key, Button)
    int mods = 0;           // GLFW_MOD_* bits (Key, Button, Wheel: the modifiers held)
    unsigned codepoint = 0; // (Char)
    int button = 0;         // GLFW_MOUSE_BUTTON_* (Button)
    Vec2 pos;               // pointer position in window points (Button: at the press; Motion; Wheel)
    Vec2 wheel;             // (Wheel) x and y offsets as GLFW reports them
    bool focused = false;   // (Focus)
    double time = 0;        // seconds on the host's clock when it arrived
};

// Takes from the front of `queue` the events one frame hands ImGui and the App: everything up to
// the first event that would undo a state change made earlier in the same frame (the release of a
// key or button pressed in it, a new press of one released in it, a pointer move after a button
// event; a repeat counts as a press). So a press and its release that arrive in one batch are both seen, the release one
// frame later, and a button is seen at its own position.
std::vector<Event> take_frame_slice(std::deque<Event>& queue);

// Asks the window for a frame from any thread. Does nothing once the window has gone.
class RepaintHandle {
public:
    RepaintHandle() = default;
    void request() const;
    // True until the window has closed.
    bool alive() const;

    struct Shared;  // the host's side
    explicit RepaintHandle(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}

private:
    std::shared_ptr<Shared> shared_;
};

enum class Cursor { Arrow, Hand, IBeam, Crosshair, ResizeEW, ResizeNS, ResizeNWSE, ResizeNESW, Move, Grab, Grabbing,
                    Hidden };

// An OpenGL texture holding one picture at its exact pixel size. Movable, not copyable.
class Texture {
public:
    Texture() = default;
    Texture(Texture&&) noexcept;
    Texture& operator=(Texture&&) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    // Uploads RGBA pixels; a side above max_texture_size() is resampled down first (proportions
    // kept). Replaces what the texture held.
    void upload(const Image& rgba);
    // Uploads BGRX/BGRA rows (as an X11 grab delivers them) into an unsized GL_RGBA texture.
    void upload_bgra(const std::uint8_t* data, std::uint32_t width, std::uint32_t height);
    bool empty() const { return id_ == 0; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // For ImGui::Image / ImDrawList::AddImage.
    void* imgui_id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_)); }
    unsigned gl_id() const { return id_; }

private:
    unsigned id_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
};

// GL_MAX_TEXTURE_SIZE of the current context (cached after the first call).
std::uint32_t max_texture_size();

class Host;

// What one frame hands the window.
class Frame {
public:
    explicit Frame(Host& host) : host_(host) {}
    // This frame's raw events, in arrival order (after the App's filter_input).
    const std::vector<Event>& events() const;
    double now() const;                  // the host's clock, seconds
    Vec2 window_size() const;            // inner size in points
    // Ask for another frame at `time` (host clock) / after `seconds`. The earliest request wins.
    void request_frame_at(double time);
    void request_frame_in(double seconds);
    void close();                        // ends run_window after this frame
    void set_cursor(Cursor c);           // the pointer shape for this frame (Arrow by default)
    // Only the rectangle [min, max) (points) changed in this frame: the host clears and draws
    // just there and presents just that part (glXCopySubBufferMESA), the rest of the window keeps
    // what earlier frames drew. An empty rectangle draws and presents nothing. Without a call,
    // or where the server cannot copy part of a buffer, the whole window is drawn.
    void redraw_only(Vec2 min, Vec2 max);
    // This frame's drawing covers the whole window with opaque pixels: the host does not clear
    // the window first.
    void covers_window();
    // Since the last frame the window was mapped, or some of it uncovered (an Expose): what it
    // showed there is gone, and a window that draws only what changed draws everything once.
    bool window_exposed() const;
    Host& host() { return host_; }

private:
    Host& host_;
};

// A window's behaviour. frame() draws with ImGui between the host's NewFrame and Render.
class App {
public:
    virtual ~App() = default;
    // Sees (and may drop or change) the raw events before ImGui and frame() do.
    virtual void filter_input(std::vector<Event>& /*events*/) {}
    virtual void frame(Frame& frame) = 0;
    // The window is closing (the user closed it or frame.close() was called).
    virtual void on_exit() {}
    // True: a close request from the window manager is ignored (the App decides itself).
    virtual bool keep_open_on_close_request() { return false; }
};

// What a window keeps itself above, beyond what a window manager does for it: it watches on an X
// connection of its own and raises itself again whenever one of those is mapped or restacked over
// it (a few times a second at most, so two windows that both insist cannot raise each other for
// ever).
enum class StayAbove {
    // As its WindowDesc asks: an always-on-top window where no window manager runs stays over
    // windows mapped later (other on-top windows and popups left above it); others, nothing.
    AsDescribed,
    // Every other window (a browser a window manager brings forward); popups (menus, tooltips)
    // are left above it.
    OtherWindows,
    // Other programs' popups (a panel's open menu); managed windows are left to the window
    // manager, the process's own popups stay above.
    OtherPopups,
};

class Host {
public:
    // The window as platform code opens it on X connections of its own (platform/native_window.h).
    NativeWindow native_window() const;
    RepaintHandle repaint_handle() const;
    double now() const;
    void request_frame_at(double time);
    void request_frame();                // a frame as soon as possible
    void close();
    // Runs `hook` at the start of every frame, before the App's frame(); a hook registered again
    // under the same name replaces the old one.
    void add_frame_hook(const std::string& name, std::function<void()> hook);
    // Shows / hides the window (start_hidden windows), moves and resizes it (points).
    void show(bool activate = true);
    void hide();
    // `pos` in points from the X screen's top-left (root pixels ÷ pixels_per_point()).
    void set_geometry(Vec2 pos, Vec2 size);
    Vec2 window_size() const;
    // The main monitor's size as of the window's start, in points.
    Vec2 main_monitor_size() const;

    // Window operations (ui_kit/x11_window.cpp). Positions are in points from the X screen's
    // top-left, as set_geometry takes them.
    // The window's own position (the top-left of what it draws); move() puts it elsewhere.
    Vec2 position() const;
    void move(Vec2 pos);
    // Asks for a new inner size (points); window_size() follows once the server has made it.
    void resize(Vec2 size);
    // Where the pointer is on the screen; none when the server cannot say (another screen).
    std::optional<Vec2> pointer_on_screen() const;
    // Raises the window over its siblings.
    void raise();
    // From now on the window stays above what `what` names (raised at once, except AsDescribed).
    void stay_above(StayAbove what);
    // Asks the window manager to give the window the input focus.
    void focus();
    // Holds the keyboard for this window, so keys other clients have grabbed (the tray's, the
    // desktop's shortcuts) reach it; keys at the process's own windows arrive as usual. With
    // `take_focus` the window is raised and given the input focus first. Errors of a request that
    // races the map are recorded, never fatal. False while another client holds the keyboard (the
    // shortcut's own grab while its keys are held): ask again in a later frame.
    bool grab_keyboard(bool take_focus = false);
    // Gives the keyboard back (a grab this process holds ends).
    void release_keyboard();
    // Waits until the X server has handled every request the window sent so far.
    void sync();
    // The server's GL can show part of the window (what Frame::redraw_only asks for).
    bool can_present_part() const;

    struct Impl;
    explicit Host(Impl* impl) : impl_(impl) {}
    Impl* impl() const { return impl_; }

private:
    Impl* impl_;
};

// The host of this process's window while run_window runs (nullptr otherwise).
Host* current_host();

// Handed to the window creator: the host, with a current GL context and ImGui context.
struct CreationContext {
    Host& host;
    ImGuiContext* imgui;
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

// The exit status of a window process whose X server went away while it ran (the server exited
// or restarted, as at every logout): the process ends at once, without its exit handlers.
inline constexpr int LOST_X_SERVER_STATUS = 3;

// Opens the window, runs it until it closes, returns 0; returns 1 when no window can be opened
// (no X server, no OpenGL 3), after a line on standard error. From the start, a lost X server
// ends the process with LOST_X_SERVER_STATUS (X11Connection::end_process_when_server_goes).
int run_window(const WindowDesc& desc, const AppCreator& creator);

}  // namespace veltrane::ui
