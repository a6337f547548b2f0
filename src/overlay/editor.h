#pragma once
// The capture editor's state: tools, colours and sizes, the document of marks (with undo and
// redo, overlay/document.h), the mark being drawn or moved, the label being typed, the pending
// action of the frame, the panel shown and the results of its workers.
// The overlay holds one `EditorState editor;` (declare it after the frozen image: its marks
// renderer may still read that image until the editor is destroyed). When the window closes
// for any reason, close `editor.write_gate` (close_overlay does it for the actions).
//
// Positions are points of the overlay window; marks are pixels of the frozen image (ImageMap).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "annotate/annotation.h"
#include "base/channel.h"
#include "overlay/document.h"
#include "overlay/editor_services.h"
#include "overlay/geometry.h"
#include "overlay/marks_renderer.h"
#include "base/result_slot.h"
#include "overlay/write_gate.h"
#include "service/signin.h"
#include "service/upload.h"
#include "ui_kit/icon_kind.h"

namespace veltrane {

// ---- Tools, colours, sizes -------------------------------------------------------------------

enum class Tool : std::uint8_t {
    Select = 0,
    Pen = 1,
    Arrow = 2,
    Rectangle = 3,
    Ellipse = 4,
    Highlighter = 5,
    Text = 6,
    Steps = 7,
    Pixelate = 8,
    Spotlight = 9,
    ColourPicker = 10,
};

struct ToolRow {
    Tool tool;
    const char* tooltip;
    char key;              // the letter that picks it (upper case)
    ui::IconKind icon;
};

inline constexpr std::array<ToolRow, 11> TOOLS{{
    {Tool::Select, "Select area  (S)", 'S', ui::IconKind::SelectArea},
    {Tool::Pen, "Pen  (P)", 'P', ui::IconKind::Pen},
    {Tool::Arrow, "Arrow  (A)", 'A', ui::IconKind::Arrow},
    {Tool::Rectangle, "Rectangle  (R)", 'R', ui::IconKind::Rectangle},
    {Tool::Ellipse, "Ellipse  (E)", 'E', ui::IconKind::Ellipse},
    {Tool::Highlighter, "Highlighter  (H)", 'H', ui::IconKind::Highlighter},
    {Tool::Text, "Text  (T)", 'T', ui::IconKind::Text},
    {Tool::Steps, "Numbered steps — click to add 1, 2, 3…  (N)", 'N', ui::IconKind::Step},
    {Tool::Pixelate, "Pixelate — hide private info  (X)", 'X', ui::IconKind::Pixelate},
    {Tool::Spotlight, "Spotlight — dim everything else  (F)", 'F', ui::IconKind::Spotlight},
    {Tool::ColourPicker, "Pick a colour  (I)", 'I', ui::IconKind::Pipette},
}};

struct ColourChoice {
    const char* name;       // stored in the mark ("auto" stores nothing)
    std::uint32_t swatch;   // 0xRRGGBB
};

inline constexpr std::array<ColourChoice, 7> ANNOTATION_COLOURS{{
    {"auto", 0xEB3349},
    {"red", 0xEB3349},
    {"yellow", 0xFFD600},
    {"green", 0x16A34A},
    {"blue", 0x2563EB},
    {"black", 0x18181B},
    {"white", 0xFFFFFF},
}};

struct StrokeSize {
    float factor;
    const char* name;
};

inline constexpr std::array<StrokeSize, 3> STROKE_SIZES{{{0.65f, "Thin"}, {1.0f, "Normal"}, {1.8f, "Bold"}}};

// The background presets the G key and the More menu step through (colours in the final image).
inline constexpr std::array<const char*, 4> BACKGROUND_NAMES{{"Sunset", "Ocean", "Mint", "Graphite"}};

inline constexpr float PEN_SPACING = 1.5f;  // points
inline constexpr float MIN_DRAG = 3.0f;     // points
inline constexpr float HIT_REACH = 7.0f;    // points

// ---- Actions, panels, outcomes ---------------------------------------------------------------

// One per frame; whoever writes it last in the frame wins.
enum class OverlayAction { None, Copy, Save, Upload, Pin, ReadText, ScrollCapture, Undo, Redo, Cancel };

enum class ToolbarMenu { ColourAndSize, More };

struct OpenMenu {
    ToolbarMenu menu;
    Rect anchor;  // the button that opened it
};

// What the text reading found.
struct TextReading {
    std::string text;
    std::vector<std::string> qr_codes;
    bool operator==(const TextReading&) const = default;
};

// An error a worker hands back: its message without causes.
struct WorkerError {
    std::string message;
    bool operator==(const WorkerError&) const = default;
};

// The upload worker's outcome: the link (and whether the clipboard took it) or the error.
struct UploadDelivery {
    UploadResult result;
    bool link_copied = false;
    bool operator==(const UploadDelivery&) const = default;
};
using UploadOutcome = std::variant<UploadDelivery, WorkerError>;

// The text reading's outcome; `copied` says whether the clipboard took the text to copy.
struct ReadingDelivery {
    TextReading reading;
    bool copied = false;
    bool operator==(const ReadingDelivery&) const = default;
};
using ReadingOutcome = std::variant<ReadingDelivery, WorkerError>;

// Where a failure came from; it decides the failure panel's title.
enum class FailureSource { Upload, ReadText, Save, Pin };

// A sign-in under way: its cancel flag and the worker's reports.
struct RunningSignIn {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<Receiver<SignInProgress>> progress;
    std::optional<SignInWaiting> waiting;  // the latest Waiting report; none while opening the page
};

namespace panel {
struct Editing {};
struct Uploading {
    SharedSlot<UploadOutcome> slot;
};
struct Uploaded {
    std::string url;
    bool quick = false;
    bool link_copied = false;
};
struct QuickLinkNote {};
struct Failed {
    std::string message;
    FailureSource source = FailureSource::Upload;
};
struct SignInPrompt {
    std::optional<RunningSignIn> running;
    std::optional<std::string> message;
};
struct ReadingText {
    SharedSlot<ReadingOutcome> slot;
};
struct TextResult {
    std::string text;  // edited in place by the panel
    std::vector<std::string> qr_codes;
    bool copied = false;  // the clipboard took the text to copy
};
}  // namespace panel

using OverlayPanel = std::variant<panel::Editing, panel::Uploading, panel::Uploaded, panel::QuickLinkNote, panel::Failed,
                                  panel::SignInPrompt, panel::ReadingText, panel::TextResult>;

// Set by the panel shown in a frame; applied after it was drawn, in this order.
struct PanelOutcome {
    bool close_panel = false;
    bool upload_quick_link = false;
    bool note_understood = false;
    bool show_sign_in = false;
    bool start_sign_in = false;
    bool back_to_prompt = false;
};

// ---- The editor state --------------------------------------------------------------------------

struct TextEntry {
    Pt pos;                           // where the label was opened, in points
    std::optional<std::string> text;  // the label being typed; none when no label is open
};

struct MarkMove {
    std::size_t index = 0;
    Pt start;  // press position, points
};

// What the window gives the editor's workers and panels, set by the drawing side; it fills in
// whatever the WindowControl of an action leaves empty.
struct EditorWindowHooks {
    std::function<void()> repaint;  // any thread
    std::function<void(bool)> set_on_top;
    std::function<void()> focus;
    std::function<void(const std::string&)> message_box;  // any thread; returns once dismissed
};

struct EditorState {
    Tool tool = Tool::Select;
    Tool previous_tool = Tool::Select;
    std::size_t colour_index = 1;  // red
    std::size_t size_index = 1;    // Normal
    std::optional<std::size_t> background_preset;

    MarkDocument document;
    std::vector<Pt> stroke_points;  // the mark being drawn, points
    TextEntry text_entry;
    std::optional<Annotation> mark_before_move;
    std::optional<MarkMove> moving;  // a mark move in progress
    bool marks_changed = false;  // the marks texture is to be made again

    std::optional<OpenMenu> open_menu;
    OverlayAction action = OverlayAction::None;  // the pending action of this frame
    PanelOutcome outcome;                         // the panel's flags of this frame
    OverlayPanel panel = panel::Editing{};

    // The label field had the keyboard at some point of this frame (the key table then stays off).
    bool keyboard_taken = false;

    EditorServices services = EditorServices::system();
    EditorWindowHooks window_hooks;
    MarksRenderer marks_renderer;
    // Shared with the workers that write files; closed when the overlay closes.
    std::shared_ptr<WriteGate> write_gate = std::make_shared<WriteGate>();
    // Shared with the workers that copy from the frozen image; closed (waiting for a copy under
    // way) when the editor goes, before the frozen image does.
    std::shared_ptr<WriteGate> frozen_gate = std::make_shared<WriteGate>();

    EditorState() = default;
    ~EditorState() { frozen_gate->close(); }
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    bool editing() const { return std::holds_alternative<panel::Editing>(panel); }
    bool typing() const { return text_entry.text.has_value(); }
    bool drawing() const { return !stroke_points.empty(); }
};

// ---- Marks -------------------------------------------------------------------------------------

// The name stored for a colour index (none for "auto" and out-of-range indices).
std::optional<std::string> mark_colour(std::size_t colour_index);
// The size stored for the shapes (Pen, Arrow, Box, Ellipse): none for Normal, else the factor.
std::optional<float> shape_size(std::size_t size_index);
// The size stored for Text and Step: none for Normal, else the square root of the factor.
std::optional<float> label_size(std::size_t size_index);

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

// Entering the colour picker keeps the tool to come back to; leaving it goes back to it (Select
// without a selection, Arrow when the kept tool was the picker itself).
void enter_colour_picker(EditorState& ed);
void leave_colour_picker(EditorState& ed, bool has_selection);

// none → first preset → … → fourth → none.
std::optional<std::size_t> next_background(std::optional<std::size_t> preset);

// The rectangle the marks texture fills: the selection's offset and size in pixels, rounded
// (negative offsets taken as 0), converted back to points. None when a rounded size is 0.
std::optional<Rect> marks_texture_rect(const ImageMap& map, const Rect& selection);

}  // namespace veltrane
