#pragma once
// The editor's drawing: the floating frame every bar, popup and panel uses, the bars, the label
// field and the panels. Called from draw_editor_areas inside one frame.
#include <optional>
#include <string>

#include <imgui.h>

#include "overlay/actions.h"
#include "overlay/geometry.h"
#include "overlay/overlay.h"
#include "overlay/ui/im_point.h"
#include "ui_kit/host.h"

namespace veltrane::editor_ui {

// A floating area at a fixed position: window fill, border, shadow, corner radius 12 and
// `padding` inside. `front` areas (the popups) stay above the others. The UI log lists it as
// "appearing" in a frame that only measures it (its first, or one whose contents changed size):
// what it shows then may still move.
class FloatingArea {
public:
    FloatingArea(const char* name, Pt at, Pt pivot, float padding, bool front, ui::Frame& f);
    ~FloatingArea();
    FloatingArea(const FloatingArea&) = delete;
    FloatingArea& operator=(const FloatingArea&) = delete;
    // The area's rectangle as laid out so far (the last frame's size while it is appearing).
    Rect rect() const;
    // The area was placed for this size: when it is laid out at another, it is drawn again
    // (placed for the size it has) before it counts as shown.
    void placed_for(Pt size) { placed_for_ = size; }

private:
    const char* name_;
    ui::Frame* frame_;
    bool appearing_ = false;
    std::optional<Pt> placed_for_;
    float radius_ = 12;
};

// The tools column, the action bar, the open popup (closing it by the rules), the label field.
// `bar` receives the action bar's rectangle.
void show_tool_buttons(OverlayApp& app);
void show_toolbar(OverlayApp& app);
void show_toolbar_menu(OverlayApp& app, const Rect& bar, ui::Frame& f);
void show_colour_size_popup(EditorState& ed);
// Returns whether Enter and Escape were pressed in the frame.
struct FieldKeys {
    bool enter = false, escape = false;
};
FieldKeys show_text_entry_field(std::string& text, const ui::Frame& f);

// The panel in the middle of the screen, for every panel but Editing.
void show_panel(OverlayApp& app, ui::Frame& f);

// The immediate effects of panel buttons, off the main thread where they may block.
void copy_text_soon(OverlayApp& app, std::string text);
void open_link_soon(OverlayApp& app, std::string url);

}  // namespace veltrane::editor_ui
