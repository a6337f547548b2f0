#pragma once
// The selection on the frozen screen: the drag machine (press, drag, release, click), the window
// pick, nudging with the arrows, the pointer shapes and the geometry of what is drawn around it.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "overlay/editor.h"
#include "overlay/geometry.h"

namespace veltrane {

struct OverlayApp;

inline constexpr float HANDLE_REACH = 7.0f;
inline constexpr float MIN_SELECTION = 3.0f;
inline constexpr float MIN_RESIZED = 4.0f;
inline constexpr float MIN_PICKED_SIDE = 8.0f;
inline constexpr unsigned DIM_ALPHA = 115;
// How far the pointer must move from the press before a press becomes a drag (points).
inline constexpr float DRAG_THRESHOLD = 6.0f;

struct Edges {
    bool left = false, right = false, top = false, bottom = false;
    bool any() const { return left || right || top || bottom; }
    bool operator==(const Edges&) const = default;
};

namespace drag {
struct None {};
struct NewSelection {
    Pt start;
    // What the drag replaces, given back when the new selection is too small to keep.
    std::optional<Rect> previous_selection;
    Tool previous_tool = Tool::Select;
};
struct MoveSelection {
    Pt start;
    Rect start_selection;
};
struct ResizeSelection {
    Pt start;
    Rect start_selection;
    Edges edges;
};
struct Draw {};
struct MoveMark {
    std::size_t index = 0;
    Pt start;
};
}  // namespace drag
using DragState = std::variant<drag::None, drag::NewSelection, drag::MoveSelection, drag::ResizeSelection, drag::Draw,
                               drag::MoveMark>;

// The edges of `sel` near a point: within HANDLE_REACH of the edge's line and of its extent
// widened by HANDLE_REACH at both ends.
Edges near_edges(const Rect& sel, Pt p);

// One pointer event of the primary button, in arrival order.
struct PointerEvent {
    enum class Kind { Press, Move, Release };
    Kind kind = Kind::Move;
    Pt pos;
};

// Feeds one event to the drag machine. Presses become drags once the pointer moves more than
// DRAG_THRESHOLD from the press; a release without a drag is a click at the press position.
// Only while the editor is live; a release always ends what is in progress.
void pointer_event(OverlayApp& app, const PointerEvent& e);
// The same for a whole frame's events.
void pointer_events(OverlayApp& app, const std::vector<PointerEvent>& events);

// The rectangle a click at p takes: the front-most listed window whose part on screen_rect is at
// least MIN_PICKED_SIDE each way and holds p (cut to screen_rect), else screen_rect itself.
Rect window_at_pointer(const OverlayApp& app, Pt p);

// Arrow keys of one frame: dx, dy in key presses (left -1, right +1, up -1, down +1). With
// `resize` the bottom-right corner moves, else the whole selection.
void nudge_selection(OverlayApp& app, int dx, int dy, bool resize);

// The parts of `outer` outside `inner`, as at most four rectangles: above (full width), below
// (full width), then left and right between inner's top and bottom.
std::vector<Rect> dim_bands(const Rect& outer, const Rect& inner);

enum class PointerShape { Arrow, Crosshair, IBeam, Hidden, ResizeNWSE, ResizeNESW, ResizeEW, ResizeNS, Move, Grab, Grabbing };
PointerShape resize_shape(Edges e);
// The shape while the pointer is over the window and the panel is Editing.
PointerShape pointer_shape(const OverlayApp& app, std::optional<Pt> pointer);

// The selection's size in image pixels, as the size label shows it: "{} × {}".
std::string size_label_text(const OverlayApp& app, const Rect& sel);
// Where the size label of a label_size box goes: above the selection, or inside it near the
// top-left corner when there is no room above. Returns the label's top-left corner.
Pt size_label_position(const Rect& screen, const Rect& sel, Pt label_size);

inline constexpr const char* HINT_TEXT =
    "Drag to select  \xC2\xB7  Click a window to capture it  \xC2\xB7  I to pick a colour  \xC2\xB7  Esc to cancel";

// The eight handle centres: corners and edge midpoints.
std::vector<Pt> handle_points(const Rect& sel);

}  // namespace veltrane
