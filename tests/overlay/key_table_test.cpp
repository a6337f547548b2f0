// The overlay's key table.
#include <gtest/gtest.h>

#include "overlay/keys.h"

namespace veltrane {
namespace {

// Single bits, so that a case can join them with | and K can take them apart again.
enum Mods { NONE = 0, CTRL = 1, SHIFT = 2, ALT = 4, SUPER = 8 };
// A press with modifiers; `repeat` for a held key.
KeyPress K(int key, int mods = NONE, bool repeat = false) {
    // The flags are set by position, so they must stay in the order of KeyPress's fields; swapped
    // ones would still compile.
    KeyPress p{key, bool(mods & CTRL), bool(mods & SHIFT), bool(mods & ALT), bool(mods & SUPER)};
    p.repeat = repeat;
    return p;
}

// The state before the keys arrive. Cases name only the fields that differ from the defaults.
struct Setup {
    Tool tool = Tool::Arrow;
    bool menu = false;
    bool panel = false;  // a panel is shown instead of the editor
};

// One row of the table: a starting state, the presses of one frame, and what must hold afterwards.
// Effects default to none and menu_after to closed, so a row whose popup stays open has to say so.
struct Case {
    const char* name;
    Setup setup;
    std::vector<KeyPress> presses;
    KeyContext ctx;
    OverlayAction action;
    Tool tool;
    KeyEffects effects = {};
    bool menu_after = false;
};

TEST(Keys, Table) {
    // The flags are, in order: there is a selection, a drag is under way, a label is being typed.
    const KeyContext sel{true, false, false};
    const KeyContext none{false, false, false};
    const Case cases[] = {
        {"Esc cancels", {}, {K(key::Escape, 0)}, sel, OverlayAction::Cancel, Tool::Arrow},
        {"Esc cancels from a panel", {.panel = true}, {K(key::Escape, 0)}, none, OverlayAction::Cancel, Tool::Arrow},
        {"Esc closes the popup only", {.menu = true}, {K(key::Escape, 0)}, sel, OverlayAction::None, Tool::Arrow},
        {"Esc leaves the picker", {.tool = Tool::ColourPicker}, {K(key::Escape, 0)}, sel, OverlayAction::None,
         Tool::Select /* previous_tool */},
        {"I enters the picker", {}, {K('I', 0)}, sel, OverlayAction::None, Tool::ColourPicker},
        {"I with a popup open does nothing", {.menu = true}, {K('I', 0)}, sel, OverlayAction::None, Tool::Arrow, {}, true},
        {"Tab flips the colour format", {.tool = Tool::ColourPicker}, {K(key::Tab, SHIFT)}, sel, OverlayAction::None,
         Tool::ColourPicker, {true}},
        {"Tab with I in the same frame", {.tool = Tool::ColourPicker}, {K('I', 0), K(key::Tab, 0)}, sel,
         OverlayAction::None, Tool::Select},
        {"Ctrl+C copies", {}, {K('C', CTRL)}, sel, OverlayAction::Copy, Tool::Arrow},
        {"Super counts as Cmd", {}, {K('S', SUPER)}, sel, OverlayAction::Save, Tool::Arrow},
        {"Ctrl+C without a selection", {}, {K('C', CTRL)}, none, OverlayAction::None, Tool::Arrow},
        {"Ctrl+Shift+C reads text", {}, {K('C', CTRL | SHIFT)}, sel, OverlayAction::ReadText, Tool::Arrow},
        {"Ctrl+D uploads", {}, {K('D', CTRL)}, sel, OverlayAction::Upload, Tool::Arrow},
        {"Ctrl+P pins", {}, {K('P', CTRL)}, sel, OverlayAction::Pin, Tool::Arrow},
        {"Ctrl+Z undoes", {}, {K('Z', CTRL)}, sel, OverlayAction::Undo, Tool::Arrow},
        {"Ctrl+Shift+Z redoes", {}, {K('Z', CTRL | SHIFT)}, sel, OverlayAction::Redo, Tool::Arrow},
        {"Ctrl+Y redoes", {}, {K('Y', CTRL)}, sel, OverlayAction::Redo, Tool::Arrow},
        {"undo ignored while dragging", {}, {K('Z', CTRL)}, {true, true, false}, OverlayAction::None, Tool::Arrow},
        {"Ctrl+C in a panel", {.panel = true}, {K('C', CTRL)}, sel, OverlayAction::None, Tool::Arrow},
        {"R picks the rectangle", {}, {K('R', SHIFT)}, sel, OverlayAction::None, Tool::Rectangle},
        {"the last tool of the list wins", {}, {K('F', 0), K('S', 0)}, sel, OverlayAction::None, Tool::Spotlight},
        {"Alt+R does nothing", {}, {K('R', ALT)}, sel, OverlayAction::None, Tool::Arrow},
        {"Ctrl+S is no tool key", {}, {K('S', CTRL)}, sel, OverlayAction::Save, Tool::Arrow},
        {"letters need a selection", {}, {K('R', 0)}, none, OverlayAction::None, Tool::Arrow},
        {"nothing while a label is typed", {}, {K(key::Escape, 0), K('S', 0)}, {true, false, true},
         OverlayAction::None, Tool::Arrow},
        {"arrows nudge", {}, {K(key::Left, 0), K(key::Left, 0, true), K(key::Down, 0)}, sel, OverlayAction::None,
         Tool::Arrow, {false, -2, 1, 0, 0}},
        {"Shift+arrow resizes", {}, {K(key::Right, SHIFT)}, sel, OverlayAction::None, Tool::Arrow, {false, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        // A new state for each row keeps a tool, popup or action from leaking into the next.
        EditorState ed;
        ed.tools.tool = c.setup.tool;
        // Differs from the starting tool Arrow, so a return to the previous tool can be told apart
        // from no change or a fallback.
        ed.tools.previous_tool = Tool::Select;
        if (c.setup.menu) ed.shown.open_menu = OpenMenu{ToolbarMenu::More, {}};
        if (c.setup.panel) ed.shown.panel = panel::QuickLinkNote{};
        // Results come back two ways: the action, tool and popup are written into the editor
        // state, while the colour format flip, nudges and resizes are returned for the caller to
        // apply.
        const KeyEffects fx = overlay_keys(ed, c.presses, c.ctx);
        EXPECT_EQ(ed.this_frame.action, c.action) << c.name;
        EXPECT_EQ(ed.tools.tool, c.tool) << c.name;
        EXPECT_EQ(fx, c.effects) << c.name;
        EXPECT_EQ(ed.shown.open_menu.has_value(), c.menu_after) << c.name;
    }
}

TEST(Keys, PickerEscThenEscCloses) {
    EditorState ed;
    ed.tools.tool = Tool::Pen;
    const KeyContext sel{true, false, false};
    overlay_keys(ed, {K('I', 0)}, sel);
    overlay_keys(ed, {K(key::Escape, 0)}, sel);
    EXPECT_EQ(ed.tools.tool, Tool::Pen);
    EXPECT_EQ(ed.this_frame.action, OverlayAction::None);
    overlay_keys(ed, {K(key::Escape, 0)}, sel);
    EXPECT_EQ(ed.this_frame.action, OverlayAction::Cancel);
}

TEST(Keys, BracketsGAndRepeats) {
    EditorState ed;
    const KeyContext sel{true, false, false};
    overlay_keys(ed, {K(key::LeftBracket, 0), K(key::LeftBracket, 0, true)}, sel);
    EXPECT_EQ(ed.tools.size_index, 0u);  // not below 0
    // Each press in a frame counts, and the index stops at the top: from 0, three presses give 2,
    // not 3.
    overlay_keys(ed, {K(key::RightBracket, 0), K(key::RightBracket, 0), K(key::RightBracket, 0)}, sel);
    EXPECT_EQ(ed.tools.size_index, 2u);
    // Starting from no background, five separate frames go through presets 0 to 3 and back to
    // none.
    for (int i = 0; i < 5; ++i) overlay_keys(ed, {K('G', 0)}, sel);
    EXPECT_FALSE(ed.tools.background_preset);
    // Unlike the arrows, G ignores repeats; if the repeat counted, the preset would be 1.
    overlay_keys(ed, {K('G', 0), K('G', 0, true)}, sel);  // a held G steps once
    EXPECT_EQ(ed.tools.background_preset, 0u);
}

}  // namespace
}  // namespace veltrane
