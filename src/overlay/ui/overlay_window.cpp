// The capture overlay's window (overlay/ui/overlay_window.h), in the order a capture meets it:
//   (the window's hooks)
//   Standby and intake       the hidden wait, the grab, the quick first frame
//   Placement and keyboard   shown over the display, the keyboard held, kept above
//   Stepping back            while a sign-in runs: only the panel, in a corner window; then forward
//   Input                    the marks' texture and the pointer
//   The frame                one frame's numbered steps, the drawing, the present
//   The creators             of the process entry
#include "overlay/ui/overlay_window.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "launch/launch.h"
#include "app/windows.h"
#include "overlay/actions.h"
#include "overlay/final_image.h"
#include "overlay/picker.h"
#include "overlay/selection.h"
#include "overlay/ui/screen_draw.h"
#include "product_ui/theme_setting.h"
#include "ui_kit/theme.h"

namespace veltrane {

namespace {

// How long a placement waits for the window to reach the display's size before it places the
// window at the size it has.
constexpr double PLACEMENT_WAIT = 0.5;
// How often the keyboard grab is tried again while another client holds the keyboard: at first
// quickly (the shortcut's keys are being let go), later at a calmer pace.
constexpr double KEYBOARD_RETRY_SOON = 0.02, KEYBOARD_RETRY_LATER = 0.1, KEYBOARD_SOON_FOR = 1.0;
// The focus is taken back no more often than this (a window manager that keeps moving it).
constexpr double FOCUS_RETAKE_INTERVAL = 0.1;
// The sign-in panel's window keeps this far from the screen's corner.
constexpr float STEPPED_BACK_MARGIN = 24;
// The largest screen (in bytes of one picture) whose GL buffers are kept warm in standby.
constexpr std::uint64_t WARM_BACK_BUFFER_LIMIT = std::uint64_t(24) << 20;

ui::Cursor to_cursor(PointerShape s) {
    switch (s) {
    case PointerShape::Arrow: return ui::Cursor::Arrow;
    case PointerShape::Crosshair: return ui::Cursor::Crosshair;
    case PointerShape::IBeam: return ui::Cursor::IBeam;
    case PointerShape::Hidden: return ui::Cursor::Hidden;
    case PointerShape::ResizeNWSE: return ui::Cursor::ResizeNWSE;
    case PointerShape::ResizeNESW: return ui::Cursor::ResizeNESW;
    case PointerShape::ResizeEW: return ui::Cursor::ResizeEW;
    case PointerShape::ResizeNS: return ui::Cursor::ResizeNS;
    case PointerShape::Move: return ui::Cursor::Move;
    case PointerShape::Grab: return ui::Cursor::Grab;
    case PointerShape::Grabbing: return ui::Cursor::Grabbing;
    }
    return ui::Cursor::Arrow;
}

int model_key(int glfw_key) {
    if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z) return 'A' + (glfw_key - GLFW_KEY_A);
    if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9) return '0' + (glfw_key - GLFW_KEY_0);
    switch (glfw_key) {
    case GLFW_KEY_LEFT_BRACKET: return '[';
    case GLFW_KEY_RIGHT_BRACKET: return ']';
    case GLFW_KEY_ESCAPE: return key::Escape;
    case GLFW_KEY_TAB: return key::Tab;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return key::Enter;
    case GLFW_KEY_BACKSPACE: return key::Backspace;
    case GLFW_KEY_DELETE: return key::Delete;
    case GLFW_KEY_LEFT: return key::Left;
    case GLFW_KEY_RIGHT: return key::Right;
    case GLFW_KEY_UP: return key::Up;
    case GLFW_KEY_DOWN: return key::Down;
    default: return 0;
    }
}

Rect window_rect(ui::Vec2 size) { return Rect{{0, 0}, {size.x, size.y}}; }

// The frozen screen is drawn at one texel a pixel (and magnified by whole cells in the loupe):
// nearest sampling, which is also the cheapest. X11 grabs carry an undefined fourth byte: the
// texture reads it as 1.
void prepare_screenshot_texture(const ui::TiledTexture& t, bool bgrx) {
    for (unsigned id : t.gl_ids()) {
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (bgrx) glTexParameteri(GL_TEXTURE_2D, 0x8E45 /* GL_TEXTURE_SWIZZLE_A */, GL_ONE);
    }
}

}  // namespace

std::vector<KeyPress> key_presses(const std::vector<ui::Event>& events) {
    std::vector<KeyPress> out;
    for (const ui::Event& e : events) {
        if (e.kind != ui::Event::Kind::Key || e.action == ui::Event::Release) continue;
        int k = model_key(e.key);
        if (k == 0) continue;
        out.push_back(KeyPress{k, (e.mods & GLFW_MOD_CONTROL) != 0, (e.mods & GLFW_MOD_SHIFT) != 0,
                               (e.mods & GLFW_MOD_ALT) != 0, (e.mods & GLFW_MOD_SUPER) != 0,
                               e.action == ui::Event::Repeat});
    }
    return out;
}

bool over_floating_area(Pt p) {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    for (ImGuiWindow* w : g->Windows) {
        if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        if (w->IsFallbackWindow) continue;
        if (w->Rect().Contains(ImVec2(p.x, p.y))) return true;
    }
    return false;
}

OverlayWindow::OverlayWindow(ui::Host& host, std::unique_ptr<OverlayApp> app, std::unique_ptr<FrozenScreen> screen)
    : host_(host), app_(std::move(app)), screen_(std::move(screen)) {
    auto& hooks = app_->editor.window_hooks;
    hooks.repaint = [h = host.repaint_handle()] { h.request(); };
    hooks.focus = [this] { want_keyboard(!stepped_back_); };
    hooks.set_on_top = [this](bool on_top) { on_top ? come_forward() : step_back(); };
    app_->editor.texture.renderer.set_wake(hooks.repaint);
#ifdef VELTRANE_TEST_BUILD
    // VELTRANE_TEST_FIRST_FRAME (quick or gl, the way it is drawn): nothing is drawn after the
    // first frame shown, so that a test reads that frame from the screen.
    if (const char* v = std::getenv("VELTRANE_TEST_FIRST_FRAME"); v && *v) test_frames_left_ = 1;
#endif
}

void OverlayWindow::on_exit() { app_->editor.gates.files->close(); }

WindowControl OverlayWindow::window_control(ui::Frame& f) {
    WindowControl w;
    w.hide = [this] {
        want_keyboard(false);
        host_.hide();
        host_.sync();
    };
    w.show = [this] {
        host_.show(true);
        full_redraw_ = true;
        want_keyboard(true);
    };
    w.close = [&f] { f.close(); };
    return w;  // the rest comes from the editor's window hooks
}

// ---- Standby and intake -------------------------------------------------------------------------

// Standby: a few hidden frames, then nothing until the listener asks for the capture. Returns
// whether the frame goes on (the frozen screen is there).
bool OverlayWindow::standby_and_intake(ui::Frame& f) {
    OverlayApp& app = *app_;
    if (app.screenshot || grab_) return true;
    ++frames_;
    if (!standby_hidden_) {
        host_.hide();  // the standby window waits unmapped
        standby_hidden_ = true;
    }
    if (!app.warmed_up) {
        // The faces and sizes the first frame and the loupe use are baked while we wait.
        ui::font(ui::FontFamily::Medium, 13);
        ui::font(ui::FontFamily::Medium, 12);
        ui::font(ui::FontFamily::Regular, 11.5f);
        if (frames_ >= WARM_UP_FRAMES) {
            app.warmed_up = true;
            // After the last swap at the small size the hidden window takes the display's
            // size. Nothing is drawn at that size until a capture: the GL driver then makes its
            // buffers for the first frame the user sees, and sees the new size right there.
            if (screen_) {
                const ScreenRect m = screen_->monitor();
                const float s = ui::pixels_per_point();
                host_.set_geometry({float(m.x) / s, float(m.y) / s}, {float(m.width) / s, float(m.height) / s});
                presized_ = m;
                // On a screen of modest size this frame draws once at the display's size, so
                // the GL driver's buffers are made and touched now and the first frame costs
                // no page faults; on a large screen that would keep a second screen-sized
                // buffer resident while the overlay waits, so it waits for the capture.
                if (std::uint64_t(m.width) * m.height * 4 <= WARM_BACK_BUFFER_LIMIT) return false;
            }
        } else {
            f.request_frame_in(0.3);
        }
    }
    if (!app.capture_requested || !app.capture_requested->load()) {
        if (presized_) f.redraw_only({0, 0}, {0, 0});
        return false;
    }

    ui::apply_theme_choice(ui::chosen_theme());
    if (!screen_) {
        auto opened = FrozenScreen::open();
        if (!opened) {
            f.close();
            return false;
        }
        screen_ = std::move(*opened);
    }
    auto grab = screen_->grab();
    if (!grab) {
        f.close();
        return false;
    }
    grab_ = *grab;
    quick_first_ = quick_first_frame_possible();
#ifdef VELTRANE_TEST_BUILD
    // A test that asks for the quick first frame never passes on the GL one.
    if (const char* v = std::getenv("VELTRANE_TEST_FIRST_FRAME"); v && std::string_view(v) == "quick" && !quick_first_) {
        std::fputs("overlay: no quick first frame\n", stderr);
        f.close();
        return false;
    }
#endif
    if (!quick_first_) upload_grab_texture();
    rgba_pending_ = !app.screenshot;
    window_list_pending_ = true;
    app.display_origin = {grab_->monitor.x, grab_->monitor.y};
    // The window covers the main monitor in points; the picture keeps every pixel.
    app.scale_factor = ui::pixels_per_point();
    const float s = app.scale_factor;
    const PixelSize grabbed = grab_->size();
    Rect target{{app.display_origin.x / s, app.display_origin.y / s},
                {(app.display_origin.x + float(grabbed.width)) / s, (app.display_origin.y + float(grabbed.height)) / s}};
    app.pending_placement = target;
    placement_deadline_ = f.now() + PLACEMENT_WAIT;
    full_redraw_ = true;
    if (presized_ && *presized_ == grab_->monitor) return true;  // drawn and shown in this frame
    // The display changed since the standby began: this frame lets the GL driver see the new
    // size at its swap, drawing nothing; the next one draws the frozen screen.
    host_.set_geometry({target.min.x, target.min.y}, {target.width(), target.height()});
    presized_.reset();
    settle_frames_ = 2;
    f.request_frame_in(0);
    return false;
}

// The first frame can skip GL's screen-sized buffers when the window already has the display's
// size, the grab is in shared memory and GL can present part of the window.
bool OverlayWindow::quick_first_frame_possible() const {
#ifdef VELTRANE_TEST_BUILD
    if (const char* v = std::getenv("VELTRANE_TEST_FIRST_FRAME"); v && std::string_view(v) == "gl") return false;
#endif
    const float k = ui::pixels_per_point();
    const ui::Vec2 size = host_.window_size();
    return host_.can_present_part() && presized_ && grab_ && *presized_ == grab_->monitor &&
           grab_->stride == std::size_t(grab_->size().width) * 4 && std::lround(size.x * k) == long(grab_->size().width) &&
           std::lround(size.y * k) == long(grab_->size().height);
}

void OverlayWindow::upload_grab_texture() {
    OverlayApp& app = *app_;
    if (const PixelSize size = grab_->size(); grab_->stride == std::size_t(size.width) * 4) {
        screenshot_texture_.upload_bgra(grab_->bgrx, size.width, size.height);
        prepare_screenshot_texture(screenshot_texture_, true);
    } else {
        app.screenshot = screen_->to_rgba(*grab_);
        screenshot_texture_.upload(*app.screenshot);
        prepare_screenshot_texture(screenshot_texture_, false);
    }
}

// The hint as the GL path draws it, over the dimmed picture of just the hint's rectangle.
void OverlayWindow::draw_quick_first_frame(ImDrawList* dl) {
    const Rect screen = app_->screen_rect;
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const Rect r = ScreenPainter{dl, nullptr, screen}.hint(HINT_TEXT).intersect(screen);
    drawn_.push_back(Rect{});
    drawn_.push_back(r);
    // The hint's rectangle in whole pixels, and those pixels of the grab as a texture drawn over
    // them one texel a pixel, as the screen's texture would be.
    const float k = ui::pixels_per_point();
    auto px = [](float v, std::uint32_t limit) { return std::min(std::uint32_t(std::max(v, 0.0f)), limit); };
    const PixelSize size = grab_->size();
    const std::uint32_t x0 = px(std::floor(r.min.x * k), size.width), y0 = px(std::floor(r.min.y * k), size.height);
    const std::uint32_t x1 = px(std::ceil(r.max.x * k), size.width), y1 = px(std::ceil(r.max.y * k), size.height);
    hint_pixels_ = Rect{{float(x0), float(y0)}, {float(x1), float(y1)}};
    hint_rect_ = Rect{{float(x0) / k, float(y0) / k}, {float(x1) / k, float(y1) / k}};
    Image part(x1 - x0, y1 - y0);
    bgrx_to_rgba(grab_->bgrx + std::size_t(y0) * grab_->stride + std::size_t(x0) * 4, grab_->stride, part.pixel(0, 0),
                 part.width, part.height);
    hint_texture_.upload(part);
    prepare_screenshot_texture(hint_texture_, false);
    dl->ChannelsSetCurrent(0);
    ScreenPainter{dl, &hint_texture_, hint_rect_}.frozen_screen(std::nullopt);
    dl->ChannelsMerge();
}

// ---- Placement and keyboard ---------------------------------------------------------------------

void OverlayWindow::place_and_activate(ui::Frame& f) {
    OverlayApp& app = *app_;
    if (!app.pending_placement) return;
    const Rect t = *app.pending_placement;
    // After a resize at the intake the window is shown once the GL driver has swapped at the
    // new size.
    if (settle_frames_ > 0) {
        --settle_frames_;
        f.request_frame_in(0);
        return;
    }
    if (!placement_due(app.screen_rect, t, f.now(), placement_deadline_)) {
        f.request_frame_in(0.01);
        return;
    }
    // Placed at the size it has when the display's size never came: a capture never stays
    // hidden while the tray believes it was shown.
    app.pending_placement.reset();
    host_.set_geometry({t.min.x, t.min.y}, {app.screen_rect.width(), app.screen_rect.height()});
    host_.show(true);
    full_redraw_ = true;
    want_keyboard(true);
    hold_keyboard(f);
}

void OverlayWindow::want_keyboard(bool wanted) {
    if (wanted && !keyboard_wanted_) keyboard_since_ = host_.now();
    keyboard_wanted_ = wanted;
    update_stay_above();
    keyboard_grabbed_ = false;
    host_.request_frame();
}

// Stepped back (a sign-in's browser in front) the panel stays above other windows. While it wants
// the keyboard the overlay shows the frozen screen over everything, other programs' open menus
// included (a delayed capture taken with a panel's menu open).
void OverlayWindow::update_stay_above() {
    host_.stay_above(stepped_back_     ? ui::StayAbove::OtherWindows
                     : keyboard_wanted_ ? ui::StayAbove::OtherPopups
                                        : ui::StayAbove::AsDescribed);
}

void OverlayWindow::hold_keyboard(ui::Frame& f) {
    if (!keyboard_wanted_) return;
    // The focus went elsewhere (a window manager, another program): take it back, at a pace
    // that a window manager moving it back and forth cannot turn into a busy loop.
    for (const ui::Event& e : f.events())
        if (e.kind == ui::Event::Kind::Focus && !e.focused && keyboard_grabbed_) {
            keyboard_grabbed_ = false;
            retake_after_ = focus_taken_at_ + FOCUS_RETAKE_INTERVAL;
        }
    if (keyboard_grabbed_) return;
    if (f.now() < retake_after_) {
        f.request_frame_at(retake_after_);
        return;
    }
    focus_taken_at_ = f.now();
    if (host_.grab_keyboard(true)) {
        keyboard_grabbed_ = true;
        return;
    }
    // Another client holds the keyboard (the hot key's own grab while its keys are held): try
    // again until it has it.
    f.request_frame_in(f.now() - keyboard_since_ < KEYBOARD_SOON_FOR ? KEYBOARD_RETRY_SOON : KEYBOARD_RETRY_LATER);
}

// ---- Stepping back ------------------------------------------------------------------------------

Rect OverlayWindow::full_geometry() const {
    const OverlayApp& app = *app_;
    const float s = app.scale_factor > 0 ? app.scale_factor : 1.0f;
    const Pt origin{app.display_origin.x / s, app.display_origin.y / s};
    return Rect{origin, {origin.x + app.screen_rect.width(), origin.y + app.screen_rect.height()}};
}

void OverlayWindow::step_back() {
    if (stepped_back_) return;
    stepped_back_ = true;
    want_keyboard(false);
    host_.release_keyboard();
}

void OverlayWindow::come_forward() {
    if (!stepped_back_) {
        host_.raise();
        return;
    }
    stepped_back_ = false;
    update_stay_above();
    const Rect full = full_geometry();
    host_.set_geometry({full.min.x, full.min.y}, {full.width(), full.height()});
    host_.raise();
    // The GL driver may take a frame to see the new size: the first frames draw everything.
    full_redraw_ = true;
    full_frames_ = 3;
    want_keyboard(true);
}

// While stepped back only the panel is drawn, in a window of its size; the overlay's model keeps
// the display's rectangle.
void OverlayWindow::stepped_back_frame(ui::Frame& f) {
    OverlayApp& app = *app_;
    WindowControl window = window_control(f);
    take_worker_results(app, window);
    if (stepped_back_) {
        fit_stepped_back_window(f);  // to the panel as it was last drawn
        const Rect full = app.screen_rect;
        app.screen_rect = window_rect(f.window_size());
        draw_editor_areas(*this, f);
        app.screen_rect = full;
        apply_panel_outcome(app, window);
    }
    if (stepped_back_) {
        apply_keys(app, key_presses(f.events()));
        run_action(app, window);
    }
    if (stepped_back_) fit_stepped_back_window(f);  // the panel's contents may have changed
    else f.request_frame_in(0);
}

// The stepped-back window takes the panel's size, in the screen's bottom-right corner.
void OverlayWindow::fit_stepped_back_window(ui::Frame& f) {
    ImGuiWindow* panel = ImGui::FindWindowByName("##panel");
    if (!panel || panel->ContentSize.x <= 0 || panel->ContentSize.y <= 0) return;
    // The size the panel's contents ask for (ImGui holds a window inside the display, less its
    // safe-area padding, which the window leaves around it).
    const ImVec2 pad = ImGui::GetStyle().DisplaySafeAreaPadding;
    const Pt size{std::round(panel->ContentSize.x + 2 * panel->WindowPadding.x + 2 * pad.x),
                  std::round(panel->ContentSize.y + 2 * panel->WindowPadding.y + 2 * pad.y)};
    const Rect screen = full_geometry();
    const Pt at{std::round(screen.max.x - STEPPED_BACK_MARGIN - size.x),
                std::round(screen.max.y - STEPPED_BACK_MARGIN - size.y)};
    const ui::Vec2 now = f.window_size();
    if (std::abs(now.x - size.x) <= 0.5f && std::abs(now.y - size.y) <= 0.5f && stepped_back_at_ == at) return;
    host_.set_geometry({at.x, at.y}, {size.x, size.y});
    stepped_back_at_ = at;
    f.request_frame_in(0);
}

// ---- Input --------------------------------------------------------------------------------------

void OverlayWindow::update_marks_texture() {
    OverlayApp& app = *app_;
    auto& ed = app.editor;
    if (ed.texture.marks_changed && app.screenshot) {
        ed.texture.marks_changed = false;
        if (ed.document.empty() || !app.selection) {
            ed.texture.renderer.clear();
            // What it covered lies in this frame's or the last frame's selection: redrawn anyway.
            marks_texture_ = ui::Texture();
        } else {
            const Image* shot = &*app.screenshot;
            ed.texture.renderer.submit([shot, scr = app.screen_rect, sel = app.selection, marks = ed.document.marks()] {
                return render_marked_crop(*shot, scr, sel, marks);
            });
        }
    }
    if (auto done = ed.texture.renderer.take()) {
        if (done->image) marks_texture_.upload(*done->image);
        else marks_texture_ = ui::Texture();
        if (app.selection) drawn_.push_back(app.selection->expand(2));
    }
}

void OverlayWindow::handle_pointer(ui::Frame& f) {
    OverlayApp& app = *app_;
    auto& ed = app.editor;
    const bool picking = ed.editing() && !ed.typing() && ed.tools.tool == Tool::ColourPicker;
    for (const ui::Event& e : f.events()) {
        if (e.kind == ui::Event::Kind::Motion) {
            pointer_ = e.pos;
            if (!press_on_ui_) pointer_event(app, {PointerEvent::Kind::Move, *pointer_});
        } else if (e.kind == ui::Event::Kind::Button && e.button == GLFW_MOUSE_BUTTON_LEFT) {
            const Pt p{e.pos.x, e.pos.y};
                    if (e.action == ui::Event::Press) {
                pointer_ = p;
                press_on_ui_ = over_floating_area(p);
                if (press_on_ui_) continue;
                if (picking) {
                    if (auto px = pixel_at_pointer(app, p)) pick_colour(app, pack_colour((*px)[0], (*px)[1], (*px)[2]));
                    continue;
                }
                pointer_event(app, {PointerEvent::Kind::Press, p});
            } else if (e.action == ui::Event::Release) {
                if (press_on_ui_) {
                    press_on_ui_ = false;
                    continue;
                }
                pointer_event(app, {PointerEvent::Kind::Release, p});
            }
        }
    }
}

// ---- The frame ----------------------------------------------------------------------------------

void OverlayWindow::frame(ui::Frame& f) {
    OverlayApp& app = *app_;
    drawn_.clear();
    // 1. Standby wait and intake.
    if (!standby_and_intake(f)) return;
    if (test_frames_left_ == 0) {
        f.redraw_only({0, 0}, {0, 0});
        return;
    }
    if (stepped_back_ && app.screenshot) {
        stepped_back_frame(f);
        return;
    }
    if (f.window_exposed()) full_redraw_ = true;
    if (full_frames_ > 0) {
        --full_frames_;
        full_redraw_ = true;
        f.request_frame_in(0);
    }
    // 2. The frozen image's RGBA copy, once the screen shows it.
    // The window list starts then too: its requests would only delay the server's first
    // picture.
    // After a first frame put from the grab: the screen's texture, and GL draws the whole window.
    if (!quick_first_ && grab_ && screenshot_texture_.empty()) {
        upload_grab_texture();
        full_redraw_ = true;
    }
    if (rgba_pending_ && !app.pending_placement) {
        app.screenshot = screen_->to_rgba(*grab_);
        rgba_pending_ = false;
    }
    if (window_list_pending_ && !app.pending_placement) {
        window_list_pending_ = false;
        if (app.services.spawn_window_list)
            app.services.spawn_window_list(app.window_list, app.display_origin, app.scale_factor);
    }
    if (screenshot_texture_.empty() && app.screenshot) {
        screenshot_texture_.upload(*app.screenshot);
        prepare_screenshot_texture(screenshot_texture_, false);
    }
    // 3. The window's rectangle.
    const Rect before = app.screen_rect;
    app.screen_rect = window_rect(f.window_size());
    if (!(before == app.screen_rect)) full_redraw_ = true;
    const bool ready = app.screenshot.has_value();
    // 4-6. The pointer.
    if (ready) {
        if (app.editor.editing()) f.set_cursor(to_cursor(pointer_shape(app, pointer_)));
        handle_pointer(f);
        update_marks_texture();
    }
    // 7. The frozen screen and what is drawn around the selection.
    if (quick_first_) {
        f.covers_window();
        draw_quick_first_frame(ImGui::GetBackgroundDrawList());
    } else {
        draw(f);
    }
    // 8. Placement and activation; in capture mode the window covers the display from the start
    // and only takes the keyboard.
    const bool placing = app.pending_placement.has_value();
    place_and_activate(f);
    if (quick_first_) {
        // The dimmed picture goes on the window as soon as it is mapped; GL then draws the hint
        // over it. Without the window shown (or when the put fails) GL draws the whole frame.
        const bool shown = placing && !app.pending_placement;
        if (shown && test_frames_left_ > 0) test_frames_left_ = 0;
        const bool put = shown && screen_->put_dimmed(host_.native_window(), std::uint8_t(255 - DIM_ALPHA));
        quick_first_ = false;
        f.request_frame_in(0);
        if (!put) {
            upload_grab_texture();
            full_redraw_ = true;
            f.redraw_only({0, 0}, {0, 0});
            drawn_before_.clear();
            drawn_before2_.clear();
            return;
        }
        // In points, a quarter pixel inside the texture's edges: the host rounds it out to those
        // pixels and no further.
        const float k = ui::pixels_per_point();
        const Rect& p = hint_pixels_;
        f.redraw_only({(p.min.x + 0.25f) / k, (p.min.y + 0.25f) / k}, {(p.max.x - 0.25f) / k, (p.max.y - 0.25f) / k});
        full_redraw_ = true;
        drawn_before2_.clear();
        drawn_before_ = drawn_;
        return;
    }
    if (placing && !app.pending_placement && test_frames_left_ > 0) test_frames_left_ = 0;
    if (!activated_ && ready && !app.pending_placement && !grab_) {
        activated_ = true;
        want_keyboard(true);
    }
    hold_keyboard(f);
    if (ready) {
        WindowControl window = window_control(f);
        // 9. Finished work of the workers, then the editor's bars, popups and panels and what
        // was chosen in them.
        take_worker_results(app, window);
        draw_editor_areas(*this, f);
        apply_panel_outcome(app, window);
        // 10. Keys.
        apply_keys(app, key_presses(f.events()));
        // 11. The frame's action.
        run_action(app, window);
    }
    present(f);
}

void OverlayWindow::draw(ui::Frame& f) {
    OverlayApp& app = *app_;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    ScreenPainter painter{dl, &screenshot_texture_, app.screen_rect};
    if (!screenshot_texture_.empty()) f.covers_window();
    const bool ready = app.screenshot.has_value();
    const bool picking = app.editor.editing() && !app.editor.typing() && app.editor.tools.tool == Tool::ColourPicker;
    const bool over = pointer_ && app.screen_rect.contains(*pointer_);
    if (!app.selection) {
        std::optional<Rect> highlight;
        if (ready && std::holds_alternative<drag::None>(app.drag) && app.live() && over) {
            Rect r = window_at_pointer(app, *pointer_);
            if (!(r == app.screen_rect)) highlight = r;
        }
        painter.frozen_screen(highlight);
        if (highlight) {
            painter.outline(*highlight, 2.0f, ui::rgb(0xEB3349));
            drawn_.push_back(highlight->expand(2));
        } else {
            drawn_.push_back(Rect{});  // the whole screen is one tint: nothing of its own
        }
        if (!picking) drawn_.push_back(painter.hint(HINT_TEXT));
    } else {
        const Rect sel = *app.selection;
        painter.frozen_screen(sel);
        const bool new_drag = std::holds_alternative<drag::NewSelection>(app.drag);
        if (!marks_texture_.empty() && !new_drag) {
            if (auto c = selection_pixels(app)) {
                const float s = app.pixels_per_point();
                Pt min{app.screen_rect.min.x + c->x / s, app.screen_rect.min.y + c->y / s};
                painter.image(marks_texture_, Rect{min, {min.x + c->width / s, min.y + c->height / s}});
            }
        }
        draw_mark_preview(*this, dl);
        if (app.editor.tools.background_preset) painter.background_frame(sel, background_preset_at(*app.editor.tools.background_preset));
        painter.outline(sel, 1.0f, IM_COL32(255, 255, 255, 230));
        painter.handles(sel);
        drawn_.push_back(sel.expand(app.editor.tools.background_preset ? 16.0f : 6.0f));
        drawn_.push_back(painter.size_label(size_label_text(app, sel), sel));
    }
    // The loupe: small while dragging out or resizing a selection (and with no selection), the
    // expanded one with the ring in picker mode.
    if (ready && pointer_) {
        const bool sizing = std::holds_alternative<drag::NewSelection>(app.drag) ||
                            std::holds_alternative<drag::ResizeSelection>(app.drag);
        if (picking) {
            if (over) {
                drawn_.push_back(painter.loupe(app, *pointer_, true));
                drawn_.push_back(painter.picker_ring(app, *pointer_));
                f.set_cursor(ui::Cursor::Hidden);
            }
        } else if (!app.selection || sizing) {
            drawn_.push_back(painter.loupe(app, *pointer_, false));
        }
    }
    if (picking) draw_colour_picker_bar(*this, f);
}

void OverlayWindow::present(ui::Frame& f) {
    // Every floating area of this frame (bars, popups, panels, tooltips) with room for its shadow.
    if (ImGuiContext* g = ImGui::GetCurrentContext()) {
        for (ImGuiWindow* w : g->Windows) {
            if (!w->Active || w->Hidden || w->IsFallbackWindow || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
            ImRect r = w->Rect();
            drawn_.push_back(Rect{{r.Min.x - 16, r.Min.y - 16}, {r.Max.x + 16, r.Max.y + 24}});
        }
    }
    if (full_redraw_) {
        full_redraw_ = false;
    } else {
        Rect damage;
        bool any = false;
        // The frame before last too: the host may draw a frame twice (fonts baked in between)
        // and show only the second, whose "last frame" is then a frame nobody saw.
        for (const auto* list : {&drawn_, &drawn_before_, &drawn_before2_})
            for (const Rect& r : *list) {
                if (!(r.width() > 0 && r.height() > 0)) continue;
                damage = any ? damage.union_with(r) : r;
                any = true;
            }
        if (!any) f.redraw_only({0, 0}, {0, 0});
        else f.redraw_only({std::floor(damage.min.x), std::floor(damage.min.y)}, {std::ceil(damage.max.x), std::ceil(damage.max.y)});
    }
    drawn_before2_ = std::move(drawn_before_);
    drawn_before_ = drawn_;
}

// ---- The creators of the process entry ---------------------------------------------------------

std::unique_ptr<ui::App> create_standby_overlay(ui::CreationContext& ctx) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    start_standby_listener(flag, [h = ctx.host.repaint_handle()] { h.request(); });
    auto app = new_overlay_app(flag);
    // The X connection and the shared segment are made ready now; a capture then costs one grab.
    auto screen = FrozenScreen::open();
    return std::make_unique<OverlayWindow>(ctx.host, std::move(app), screen ? std::move(*screen) : nullptr);
}

std::unique_ptr<ui::App> create_capture_overlay(ui::CreationContext& ctx, CaptureResult capture) {
    auto app = new_overlay_app(nullptr);
    app->display_origin = capture.origin;
    app->scale_factor = capture.scale;
    app->screenshot = std::move(capture.image);
    app->warmed_up = true;
    if (app->services.spawn_window_list)
        app->services.spawn_window_list(app->window_list, app->display_origin, app->scale_factor);
    auto w = std::make_unique<OverlayWindow>(ctx.host, std::move(app), nullptr);
    return w;
}

std::unique_ptr<ui::App> create_overlay_window(ui::CreationContext& ctx, std::unique_ptr<ui::App> overlay) {
    // The window's look; the overlay's own frame function does the rest.
    ui::setup_window_style(ctx, ui::chosen_theme());
    return overlay;
}

}  // namespace veltrane
