#pragma once
// The overlay's window: one frame function that runs the whole overlay on the main thread.
//
// Frame order: the standby wait and the intake of a capture; the frozen screen (one texture,
// uploaded once; the dimmed outside is the same texture drawn tinted); the pointer (selection,
// window pick, colour picking); the decorations around the selection and the loupe; placement
// and activation; the editor's bars and panels; the keys; the frame's action.
//
// After the first frame only what changed is drawn again: the frame collects the rectangles its
// parts occupy, and the union with those of the previous frame is the damage handed to the host.
#include <memory>
#include <optional>
#include <vector>

#include "overlay/actions.h"
#include "platform/frozen_screen.h"
#include "overlay/keys.h"
#include "overlay/overlay.h"
#include "ui_kit/host.h"
#include "ui_kit/tiled_texture.h"

struct ImDrawList;

namespace veltrane {

class OverlayWindow : public ui::App {
public:
    OverlayWindow(ui::Host& host, std::unique_ptr<OverlayApp> app, std::unique_ptr<FrozenScreen> screen);
    void frame(ui::Frame& frame) override;
    bool keep_open_on_close_request() override { return true; }
    void on_exit() override;

    OverlayApp& app() { return *app_; }
    // Something drawn this frame that is not part of the frozen screen (a bar, a panel): its
    // rectangle joins the damage.
    void add_drawn(const Rect& r) { drawn_.push_back(r); }
    // The next frame redraws the whole window.
    void redraw_all() { full_redraw_ = true; }

private:
    bool standby_and_intake(ui::Frame& f);
    void place_and_activate(ui::Frame& f);
    // The keyboard and the input focus belong to the overlay for the whole capture, except while
    // a sign-in runs: taken when the overlay shows, taken again whenever it shows again or the
    // focus went elsewhere, and tried again until it has them (another client may hold the
    // keyboard: the shortcut's own grab while its keys are held). The one place that grabs.
    void hold_keyboard(ui::Frame& f);
    // The next frame takes the focus and the keyboard again (`wanted`: the overlay shows), or
    // leaves them (it is hidden or steps back).
    void want_keyboard(bool wanted);
    void update_stay_above();
    // While a sign-in runs the frozen screen steps back: the window shrinks to the sign-in panel,
    // kept above the other windows in a corner of the screen, and gives up the keyboard so that
    // the browser can be used; coming forward it covers the display again, drawn whole.
    void step_back();
    void come_forward();
    void stepped_back_frame(ui::Frame& f);
    void fit_stepped_back_window(ui::Frame& f);
    Rect full_geometry() const;
    void update_marks_texture();
    void handle_pointer(ui::Frame& f);
    void draw(ui::Frame& f);
    void present(ui::Frame& f);
    bool quick_first_frame_possible() const;
    void draw_quick_first_frame(ImDrawList* dl);
    void upload_grab_texture();
    WindowControl window_control(ui::Frame& f);

    ui::Host& host_;
    std::unique_ptr<OverlayApp> app_;
    std::unique_ptr<FrozenScreen> screen_;
    std::optional<FrozenGrab> grab_;
    bool rgba_pending_ = false;     // the texture is up, the RGBA copy is made next frame
    // The first frame put on the window from the grab itself (FrozenScreen::put_dimmed), GL
    // drawing only the hint over its own small texture; the screen's texture follows in the next
    // frame, which GL draws whole.
    bool quick_first_ = false;
    ui::TiledTexture hint_texture_;
    Rect hint_rect_;                // in points
    Rect hint_pixels_;              // the same in the grab's pixels
    int test_frames_left_ = -1;     // test builds: frames drawn before the window stops drawing
    bool window_list_pending_ = false;  // started once the capture shows
    double placement_deadline_ = 0;
    int frames_ = 0;
    bool standby_hidden_ = false;
    std::optional<ScreenRect> presized_;
    int settle_frames_ = 0;  // the display size the hidden window was given
    bool keyboard_wanted_ = false;  // the overlay shows: it holds the keyboard and the focus
    bool keyboard_grabbed_ = false;
    double keyboard_since_ = 0;     // when the overlay last began to want the keyboard
    double focus_taken_at_ = -1;    // the focus and the keyboard were last taken then
    double retake_after_ = -1;      // not taken again before (the focus was taken away)
    bool activated_ = false;
    bool stepped_back_ = false;
    int full_frames_ = 0;           // frames still drawn whole (the window came forward)
    Pt stepped_back_at_{-1e9f, -1e9f};  // where the stepped-back window was put

    ui::TiledTexture screenshot_texture_;  // one texel a pixel, in tiles on a screen wider than the GL limit
    ui::Texture marks_texture_;

    std::optional<Pt> pointer_;     // last known pointer position
    bool press_on_ui_ = false;      // the primary press began over a bar or panel

    std::vector<Rect> drawn_, drawn_before_, drawn_before2_;
    bool full_redraw_ = true;
};

// The frame's key presses (and repeats), Cmd being Ctrl or Super.
std::vector<KeyPress> key_presses(const std::vector<ui::Event>& events);

// Whether a point lies over one of the editor's floating areas (bars, popups, panels, the picker
// bar) as the last frame laid them out.
bool over_floating_area(Pt p);

// The parts of the frame that the marking tools, the toolbar and the panels draw; each reports
// the rectangles it drew with add_drawn.
void draw_mark_preview(OverlayWindow& w, ImDrawList* painter);
void draw_editor_areas(OverlayWindow& w, ui::Frame& f);
// The colour picker's bar at the top of the screen (a recent colour clicked is picked again,
// "Done" leaves the picker).
void draw_colour_picker_bar(OverlayWindow& w, ui::Frame& f);

}  // namespace veltrane
