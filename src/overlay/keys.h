#pragma once
// The overlay's keys: the frame's key presses in arrival order, turned into editor changes and
// the frame's pending action.
#include <vector>

#include "overlay/editor.h"

namespace veltrane {

struct OverlayApp;

// Letters and brackets are their ASCII upper-case codes; the rest are named here.
namespace key {
inline constexpr int Escape = 256, Tab = 257, Enter = 258, Backspace = 259, Delete = 260, Left = 261, Right = 262,
                     Up = 263, Down = 264;
}

struct KeyPress {
    int key = 0;
    bool ctrl = false, shift = false, alt = false, super = false;
    // Inside windows Cmd is Ctrl, Super too.
    bool cmd() const { return ctrl || super; }
};

// Applies one frame's key presses (repeats included): the colour picker's I, Tab and Esc, Esc
// for an open popup or Cancel, Cmd+C / Cmd+S, G and the arrows.
void apply_keys(OverlayApp& app, const std::vector<KeyPress>& presses);

}  // namespace veltrane
