#pragma once
// The overlay's key table: the frame's key presses, read once per frame in their order, turned
// into editor changes and the frame's pending action.
#include <vector>

#include "overlay/editor.h"

namespace veltrane {

struct OverlayApp;

// Letters and brackets are their ASCII upper-case codes; the rest are named here.
namespace key {
inline constexpr int Escape = 256, Tab = 257, Enter = 258, Backspace = 259, Delete = 260, Left = 261, Right = 262,
                     Up = 263, Down = 264;
inline constexpr int LeftBracket = '[', RightBracket = ']';
}  // namespace key

struct KeyPress {
    int key = 0;
    bool ctrl = false, shift = false, alt = false, super = false;
    bool repeat = false;  // the key is held: only the arrows and the brackets repeat
    // Inside windows Cmd is Ctrl, Super too; Option is Alt.
    bool cmd() const { return ctrl || super; }
    bool plain() const { return !cmd() && !alt; }
};

struct KeyContext {
    bool has_selection = false;
    // A selection drag or a mark move is in progress: undo and redo are ignored.
    bool dragging = false;
    // A label was being typed at some point of this frame: the text field had the keyboard, so
    // the table does nothing (an Esc or Enter that ended the label is not seen again here).
    bool typing = false;
};

// What the table asks of the overlay beyond the editor state.
struct KeyEffects {
    bool flip_colour_format = false;  // Tab in the colour picker
    int nudge_dx = 0, nudge_dy = 0;   // arrow presses without Shift: the selection moves
    int resize_dx = 0, resize_dy = 0; // with Shift: its bottom-right corner moves
    bool operator==(const KeyEffects&) const = default;
};

// The table in its order: the picker keys (I, Tab, Esc), Esc for an open popup, Esc for Cancel,
// then the command keys with Cmd, or the letters, G, the brackets and the arrows without it.
// Writes the pending action, the tool, the size, the background and the open popup.
KeyEffects overlay_keys(EditorState& ed, const std::vector<KeyPress>& presses, const KeyContext& ctx);

// The table on the overlay: the context from its state (a label typed during the frame counts,
// see FrameRequests::keyboard_taken, which this clears), then the colour format and the nudges.
void apply_keys(OverlayApp& app, const std::vector<KeyPress>& presses);

}  // namespace veltrane
