#pragma once
// The overlay's key table: read once per frame from the frame's key presses.
#include <vector>

#include "overlay/editor.h"

namespace veltrane {

// Key numbers and modifier bits as the window host delivers them (GLFW's values).
namespace keys {
inline constexpr int A = 65;  // letters are 'A' … 'Z'
inline constexpr int LEFT_BRACKET = 91;
inline constexpr int RIGHT_BRACKET = 93;
inline constexpr int ESCAPE = 256;
inline constexpr int ENTER = 257;
inline constexpr int TAB = 258;
inline constexpr int RIGHT = 262;
inline constexpr int LEFT = 263;
inline constexpr int DOWN = 264;
inline constexpr int UP = 265;
inline constexpr int MOD_SHIFT = 0x1;
inline constexpr int MOD_CONTROL = 0x2;
inline constexpr int MOD_ALT = 0x4;
inline constexpr int MOD_SUPER = 0x8;
}  // namespace keys

struct KeyPress {
    int key = 0;
    int mods = 0;
    bool repeat = false;  // held down: only the arrows and the brackets repeat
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
    int nudge_dx = 0;                 // arrow presses, one pixel each
    int nudge_dy = 0;
    bool nudge_resize = false;        // with Shift the bottom-right corner moves
    bool operator==(const KeyEffects&) const = default;
};

// Cmd is Ctrl or Super; Option is Alt.
inline bool has_cmd(int mods) { return (mods & (keys::MOD_CONTROL | keys::MOD_SUPER)) != 0; }
inline bool has_alt(int mods) { return (mods & keys::MOD_ALT) != 0; }

// Runs the table in its order: the picker keys (I, Tab, Esc), Esc for an open popup, Esc for
// Cancel, then the command keys with Cmd, or the letters, G, the brackets and the arrows without
// it. Writes the pending action, the tool, the size, the background and the open popup.
KeyEffects overlay_keys(EditorState& ed, const std::vector<KeyPress>& presses, const KeyContext& ctx);

}  // namespace veltrane
