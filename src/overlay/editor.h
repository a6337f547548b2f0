#pragma once
// The capture editor: one EditorState made of parts with one job each, and the operations that
// turn pointer input into marks.
//
//   Actions, menus     the frame's action, the toolbar menus
//   The editor state   the parts and the one object that holds them:
//                        document      the marks and their undo and redo (overlay/document.h)
//                        tools         tool, colour, size, background (overlay/tools.h)
//                        in_progress   the mark being drawn, moved or typed
//                        shown         the panel shown (overlay/panel.h) and the open menu
//                        this_frame    what the user asked for in this frame
//                        services      the side effects, real or a test's (overlay/editor_services.h)
//                        window_hooks  what the window lends the workers and panels (same header)
//                        texture       the marks texture and its renderer thread (overlay/marks_renderer.h)
//                        gates         the write gates of the workers (overlay/write_gate.h)
//   Marks              undo and redo, drawing, moving, the hit test, labels, steps
//   The marks texture  the rectangle it fills
//
// The overlay holds one `EditorState editor;` (declare it after the frozen image: its marks
// renderer may still read that image until the editor is destroyed). When the window closes
// for any reason, close `editor.gates.files` (close_overlay does it for the actions).
//
// Positions are points of the overlay window; marks are pixels of the frozen image (ImageMap).
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "annotate/annotation.h"
#include "overlay/document.h"
#include "overlay/editor_services.h"
#include "overlay/geometry.h"
#include "overlay/marks_renderer.h"
#include "overlay/panel.h"
#include "overlay/tools.h"
#include "overlay/write_gate.h"

namespace veltrane {

inline constexpr float PEN_SPACING = 1.5f;  // points
inline constexpr float MIN_DRAG = 3.0f;     // points
inline constexpr float HIT_REACH = 7.0f;    // points

// ---- Actions, menus ------------------------------------------------------------------------------

// One per frame; whoever writes it last in the frame wins.
enum class OverlayAction { None, Copy, Save, Upload, Pin, ReadText, ScrollCapture, Undo, Redo, Cancel };

enum class ToolbarMenu { ColourAndSize, More };

struct OpenMenu {
    ToolbarMenu menu;
    Rect anchor;  // the button that opened it
};

// ---- The editor state ----------------------------------------------------------------------------

struct TextEntry {
    Pt pos;                           // where the label was opened, in points
    std::optional<std::string> text;  // the label being typed; none when no label is open
};

struct MarkMove {
    std::size_t index = 0;
    Pt start;  // press position, points
};

// The mark being made or moved, from the press (or the label's opening) until it is in the
// document.
struct MarkInProgress {
    std::vector<Pt> stroke_points;  // the mark being drawn, points
    TextEntry text_entry;
    std::optional<MarkMove> moving;              // a mark move in progress
    std::optional<Annotation> mark_before_move;  // the moved mark as it was at the press
};

// The panel shown in place of the toolbars, and the toolbar menu that is open.
struct EditorShown {
    OverlayPanel panel = panel::Editing{};
    std::optional<OpenMenu> open_menu;
};

// What the user asked for in this frame; each is taken (and reset) once per frame.
struct FrameRequests {
    OverlayAction action = OverlayAction::None;  // the pending action of this frame
    PanelOutcome outcome;                         // the panel's flags of this frame
    // The label field had the keyboard at some point of this frame (the key table then stays off).
    bool keyboard_taken = false;
};

// The editor: the parts above, each with one job, in one object.
struct EditorState {
    MarkDocument document;
    ToolState tools;
    MarkInProgress in_progress;
    EditorShown shown;
    FrameRequests this_frame;

    EditorServices services = EditorServices::system();
    EditorWindowHooks window_hooks;
    MarksTexture texture;
    WriteGates gates;

    EditorState() = default;
    // A copy from the frozen image under way ends before any part goes.
    ~EditorState() { gates.frozen->close(); }
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    bool editing() const { return std::holds_alternative<panel::Editing>(shown.panel); }
    bool typing() const { return in_progress.text_entry.text.has_value(); }
    bool drawing() const { return !in_progress.stroke_points.empty(); }
};

// ---- Marks ---------------------------------------------------------------------------------------

// The document's undo and redo; a step taken marks the texture for redrawing.
void undo_marks(EditorState& ed);
void redo_marks(EditorState& ed);
// A new selection drops the marks, both stacks and the texture, without an undo step.
void discard_marks(EditorState& ed);

// Drawing a mark with the current tool (Pen, Arrow, Rectangle, Ellipse, Highlighter, Pixelate,
// Spotlight): the press, each frame's pointer (limited to the selection, else the screen), the
// release. The release adds the mark (one undo step) and empties stroke_points.
void begin_draw(EditorState& ed, Pt start);
void update_draw(EditorState& ed, const ImageMap& map, const std::optional<Rect>& selection, Pt pointer);
void finish_draw(EditorState& ed, const ImageMap& map);

// Moving mark `index`: the press (the document's edit begins, copy of the mark), each frame, the
// release (a move that changed nothing leaves no undo step).
void begin_move(EditorState& ed, std::size_t index, Pt start);
void update_move(EditorState& ed, const ImageMap& map, const std::optional<Rect>& selection, Pt pointer);
void finish_move(EditorState& ed);

// The topmost mark under the point (inside the selection only).
std::optional<std::size_t> mark_at_pointer(const EditorState& ed, const ImageMap& map,
                                           const std::optional<Rect>& selection, Pt p);

// A click inside the selection with the Text tool opens a label there.
void open_text_entry(EditorState& ed, Pt p);
// Takes the typed text out; a text that is blank after trimming makes no mark.
void commit_text_mark(EditorState& ed, const ImageMap& map);
// Drops the label being typed without a mark.
void cancel_text_entry(EditorState& ed);
// A numbered step centred at the point, numbered after the steps present.
void add_step_mark(EditorState& ed, const ImageMap& map, Pt p);

// ---- The marks texture ---------------------------------------------------------------------------

// The rectangle the marks texture fills: the selection's offset and size in pixels, rounded
// (negative offsets taken as 0), converted back to points. None when a rounded size is 0.
std::optional<Rect> marks_texture_rect(const ImageMap& map, const Rect& selection);

}  // namespace veltrane
