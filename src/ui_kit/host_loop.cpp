// run_window (ui_kit/host.h): the window made, its loop run, all of it undone once it closes.
//   Why no window opened   GLFW's last error, for the line on standard error
//   Teardown guards        each undoes one step of the start, in reverse order, on every path
//   Making the window      GLFW's hints, the size fitted to the main monitor, what is set before the map
//   ImGui                  the context, its fonts and the OpenGL backend
//   The loop               waiting for something to do, a frame, the frames after it
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "platform/x11.h"
#include "ui_kit/host_internal.h"
#include "ui_kit/theme.h"
#include "ui_kit/ui_log.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace veltrane::ui {

namespace {

// Frames asked for by deadlines and repaint requests come at most this often; input is drawn at once.
constexpr double kMinFrameInterval = 1.0 / 60.0;

// ---- Why no window opened ------------------------------------------------------------------------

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

// ---- Teardown guards -----------------------------------------------------------------------------

// The fonts baked on a thread while the window starts, until ImGui takes them.
struct PrebakedGuard {
    std::future<PrebakedFonts> future;
    PrebakedFonts take() { return future.valid() ? future.get() : PrebakedFonts{}; }
    ~PrebakedGuard() {
        if (!future.valid()) return;
        PrebakedFonts f = future.get();
        release_font_data(f.atlas);
        IM_DELETE(f.atlas);
    }
};

struct GlfwGuard {
    ~GlfwGuard() { glfwTerminate(); }
};

struct WindowGuard {
    GLFWwindow* win;
    ~WindowGuard() { glfwDestroyWindow(win); }
};

struct CurrentHostGuard {
    explicit CurrentHostGuard(Host* host) { set_current_host(host); }
    ~CurrentHostGuard() { set_current_host(nullptr); }
    CurrentHostGuard(const CurrentHostGuard&) = delete;
    CurrentHostGuard& operator=(const CurrentHostGuard&) = delete;
};

// ---- Making the window ---------------------------------------------------------------------------

int to_pixels(float points, float scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

// The window, unmapped, at its size in pixels (`w` x `h`: the desc's size fitted to the main monitor).
GLFWwindow* make_window(const WindowDesc& desc, float scale, const MainMonitor& mon, int& w, int& h) {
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
    w = std::min(to_pixels(desc.inner_size.x, scale), std::max(mon.w, 1));
    h = std::min(to_pixels(desc.inner_size.y, scale), std::max(mon.h, 1));
    return glfwCreateWindow(w, h, desc.title.c_str(), nullptr, nullptr);
}

// Size limits, icon, X11 properties and position, before the first map.
void prepare_window(Host::Impl& im, const WindowDesc& desc, const MainMonitor& mon, int w, int h) {
    GLFWwindow* win = im.win;
    const float scale = im.scale;
    auto pixels = [scale](float points) { return to_pixels(points, scale); };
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
}

// ---- ImGui ---------------------------------------------------------------------------------------

// ImGui's context with the prebaked fonts, the OpenGL backend and the font atlas texture; made
// with the window's GL context current, undone while it still is.
class ImGuiSession {
public:
    ImGuiSession(Host::Impl& im, PrebakedFonts fonts) : fonts_(fonts) {
        IMGUI_CHECKVERSION();
        ctx_ = ImGui::CreateContext(fonts_.atlas);
        ImGuiIO& io = ImGui::GetIO();
        if (fonts_.atlas != nullptr) adopt_fonts(fonts_);
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendPlatformName = "veltrane";
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        io.ClipboardUserData = im.win;
        io.GetClipboardTextFn = clipboard_get;
        io.SetClipboardTextFn = clipboard_set;
        set_key_map(io);
        io.DisplaySize = ImVec2(im.size.x, im.size.y);
        io.DisplayFramebufferScale = ImVec2(im.scale, im.scale);
        // The fonts are baked at their size times the scale and drawn at their size in points.
        io.FontGlobalScale = 1.0f / im.scale;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui_ImplOpenGL3_Init("#version 130");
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
    ~ImGuiSession() {
        forget_fonts();
        if (font_texture_ != 0) glDeleteTextures(1, &font_texture_);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(ctx_);
        release_font_data(fonts_.atlas);
        IM_DELETE(fonts_.atlas);
    }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;

    ImGuiContext* context() const { return ctx_; }
    void upload_fonts() { upload_font_atlas(font_texture_); }

private:
    PrebakedFonts fonts_;
    ImGuiContext* ctx_ = nullptr;
    unsigned font_texture_ = 0;
};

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

// ---- The loop ------------------------------------------------------------------------------------

// One ImGui frame of the App (with this frame's events, or none: a frame drawn again).
void draw_one(Host& host, Host::Impl& im, App& app, ImGuiSession& imgui, bool with_events) {
    ImGuiIO& io = ImGui::GetIO();
    const double now = glfwGetTime();
    io.DeltaTime = im.last_frame < 0 ? 1.0f / 60.0f : static_cast<float>(std::max(now - im.last_frame, 1e-5));
    im.last_frame = now;
    io.DisplaySize = ImVec2(im.size.x, im.size.y);
    io.DisplayFramebufferScale = ImVec2(im.scale, im.scale);
    if (!with_events) im.frame_events.clear();
    for (auto& [name, hook] : im.hooks) hook();
    if (bake_pending_fonts()) imgui.upload_fonts(), im.atlas_rebuilt = true;
    im.caret.steer(now, io.DeltaTime);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ui_log_begin_frame(im.scale);
    im.frame_cursor = Cursor::Arrow;
    Frame frame(host);
    app.frame(frame);
    ImGui::Render();
}

void run_loop(Host& host, App& app, ImGuiSession& imgui) {
    Host::Impl& im = *host.impl();
    while (!im.closing) {
        // Wait for something to do.
        const bool pending = !im.queue.empty() || im.want_frame || im.shared->requested.load();
        if (pending) {
            glfwPollEvents();
        } else if (std::min(im.deadline, im.caret.due) < kNever) {
            const double wait = std::min(im.deadline, im.caret.due) - glfwGetTime();
            if (wait > 0) glfwWaitEventsTimeout(wait);
            else glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        for (Event& e : im.incoming) im.queue.push_back(e);
        im.incoming.clear();
        im.focus_just_lost = false;

        const double now = glfwGetTime();
        const bool requested = im.shared->requested.exchange(false);
        if (requested) im.deadline = std::min(im.deadline, now);
        const bool input = !im.queue.empty();
        const bool caret_only = !im.want_frame && !input && now < im.deadline && now >= im.caret.due;
        if (caret_only) {
            im.caret.due = im.caret.next_flip(now);
            if (im.caret.show(im.caret.phase(now), im.px_w, im.px_h)) continue;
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
        app.filter_input(im.frame_events);
        bool close_requested = false;
        for (const Event& e : im.frame_events)
            if (e.kind == Event::Kind::CloseRequest) close_requested = true;
        feed_imgui(im.frame_events);
        const bool had_events = !im.frame_events.empty();
        for (const Event& e : im.frame_events)
            if (e.kind == Event::Kind::Key || e.kind == Event::Kind::Char || e.kind == Event::Kind::Button)
                im.caret.blink_start = now;

        im.damage.reset();
        im.opaque_frame = false;
        draw_one(host, im, app, imgui, true);
        im.exposed = false;
        // A dialog's GTK (started by the frame) puts GDK's handler in place of ours.
        X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);
        // A frame that asked for sizes not baked yet, or drew characters its fonts lacked, is drawn
        // again at once with them.
        for (int redo = 0; redo < 2 && fonts_pending(); ++redo) {
            im.damage.reset();
            im.opaque_frame = false;
            draw_one(host, im, app, imgui, false);
        }
        // Text already on the screen may have changed with the atlas: all of it is drawn again.
        if (im.atlas_rebuilt) im.damage.reset(), im.atlas_rebuilt = false;

        present_frame(im);
        ++im.frames;

        if (ui_log_enabled()) {
            int wx = 0, wy = 0;
            glfwGetWindowPos(im.win, &wx, &wy);  // a round trip to the server: only for the log
            ui_log_end_frame(wx, wy, im.px_w, im.px_h);
        }

        const Cursor c = im.frame_cursor != Cursor::Arrow ? im.frame_cursor : from_imgui(ImGui::GetMouseCursor());
        im.cursors.apply(c);

        if (text_input_active()) {
            if (!caret_only) im.caret.invalidate();
            im.caret.remember(im.caret.phase(now), im.px_w, im.px_h);
            im.caret.due = im.caret.next_flip(now);
        } else {
            im.caret.due = kNever;
            im.caret.invalidate();
        }
        // ImGui settles some changes (focus requests, layout measured in the previous frame) one
        // frame later: a frame with input, and the first frames, get one more.
        if (had_events || im.frames <= 2 || windows_settling()) im.deadline = std::min(im.deadline, glfwGetTime());
        if (!im.queue.empty()) im.want_frame = true;

        if (close_requested && !app.keep_open_on_close_request()) im.closing = true;
    }
}

}  // namespace

int run_window(const WindowDesc& desc, const AppCreator& creator) {
    // A server that goes away (every logout) ends the process at once with its own status.
    X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);
    glfwSetErrorCallback(note_glfw_error);
    // The desktop's scale comes first: the fonts are baked at it.
    const float scale = pixels_per_point();
    // The common fonts are baked while GLFW and the GL driver start.
    PrebakedGuard prebaked;
    try {
        prebaked.future = std::async(std::launch::async, prebake_fonts, desc.fonts);
    } catch (const std::system_error&) {
        // No thread to spare: the fonts are baked as they are asked for.
    }
    if (!glfwInit()) {
        no_window("no X server");
        return 1;
    }
    GlfwGuard glfw;
    const MainMonitor mon = main_monitor(glfwGetX11Display());
    int w = 0, h = 0;
    GLFWwindow* win = make_window(desc, scale, mon, w, h);
    if (win == nullptr) {
        no_window("no OpenGL 3");
        return 1;
    }
    WindowGuard window{win};

    Host::Impl im(win, glfwGetX11Display(), glfwGetX11Window(win));
    im.desc = &desc;
    im.scale = scale;
    im.px_w = w, im.px_h = h;
    im.size = Vec2{static_cast<float>(w) / scale, static_cast<float>(h) / scale};
    im.monitor_size = Vec2{static_cast<float>(mon.w) / scale, static_cast<float>(mon.h) / scale};
    glfwSetWindowUserPointer(win, &im);
    Host host(&im);
    CurrentHostGuard current(&host);
    prepare_window(im, desc, mon, w, h);

    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    install_callbacks(win);
    // GLFW 3.3 leaves Xlib's default (fatal) error handler behind after making the window; the
    // kit's own connections (theme watcher, staying on top) get their errors recorded again.
    X11Connection::trap_errors_after_toolkit();
    X11Connection::end_process_when_server_goes(LOST_X_SERVER_STATUS);

    ImGuiSession imgui(im, prebaked.take());
    CreationContext cc{host, imgui.context()};
    std::unique_ptr<App> app = creator ? creator(cc) : nullptr;
    if (!app) return 0;
    if (!desc.start_hidden) host.show(desc.takes_focus);

    bake_pending_fonts();
    imgui.upload_fonts();
    run_loop(host, *app, imgui);
    app->on_exit();
    return 0;
}

}  // namespace veltrane::ui
