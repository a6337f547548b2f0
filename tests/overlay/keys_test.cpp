// The overlay's key table.
#include <gtest/gtest.h>

#include "overlay/keys.h"

namespace veltrane {
namespace {

constexpr int CTRL = keys::MOD_CONTROL, SHIFT = keys::MOD_SHIFT, ALT = keys::MOD_ALT, SUPER = keys::MOD_SUPER;

struct Setup {
    Tool tool = Tool::Arrow;
    bool menu = false;
    bool panel = false;  // a panel is shown instead of the editor
};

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
    const KeyContext sel{true, false, false};
    const KeyContext none{false, false, false};
    const Case cases[] = {
        {"Esc cancels", {}, {{keys::ESCAPE, 0}}, sel, OverlayAction::Cancel, Tool::Arrow},
        {"Esc cancels from a panel", {.panel = true}, {{keys::ESCAPE, 0}}, none, OverlayAction::Cancel, Tool::Arrow},
        {"Esc closes the popup only", {.menu = true}, {{keys::ESCAPE, 0}}, sel, OverlayAction::None, Tool::Arrow},
        {"Esc leaves the picker", {.tool = Tool::ColourPicker}, {{keys::ESCAPE, 0}}, sel, OverlayAction::None,
         Tool::Select /* previous_tool */},
        {"I enters the picker", {}, {{'I', 0}}, sel, OverlayAction::None, Tool::ColourPicker},
        {"I with a popup open does nothing", {.menu = true}, {{'I', 0}}, sel, OverlayAction::None, Tool::Arrow, {}, true},
        {"Tab flips the colour format", {.tool = Tool::ColourPicker}, {{keys::TAB, SHIFT}}, sel, OverlayAction::None,
         Tool::ColourPicker, {true}},
        {"Tab with I in the same frame", {.tool = Tool::ColourPicker}, {{'I', 0}, {keys::TAB, 0}}, sel,
         OverlayAction::None, Tool::Select},
        {"Ctrl+C copies", {}, {{'C', CTRL}}, sel, OverlayAction::Copy, Tool::Arrow},
        {"Super counts as Cmd", {}, {{'S', SUPER}}, sel, OverlayAction::Save, Tool::Arrow},
        {"Ctrl+C without a selection", {}, {{'C', CTRL}}, none, OverlayAction::None, Tool::Arrow},
        {"Ctrl+Shift+C reads text", {}, {{'C', CTRL | SHIFT}}, sel, OverlayAction::ReadText, Tool::Arrow},
        {"Ctrl+D uploads", {}, {{'D', CTRL}}, sel, OverlayAction::Upload, Tool::Arrow},
        {"Ctrl+P pins", {}, {{'P', CTRL}}, sel, OverlayAction::Pin, Tool::Arrow},
        {"Ctrl+Z undoes", {}, {{'Z', CTRL}}, sel, OverlayAction::Undo, Tool::Arrow},
        {"Ctrl+Shift+Z redoes", {}, {{'Z', CTRL | SHIFT}}, sel, OverlayAction::Redo, Tool::Arrow},
        {"Ctrl+Y redoes", {}, {{'Y', CTRL}}, sel, OverlayAction::Redo, Tool::Arrow},
        {"undo ignored while dragging", {}, {{'Z', CTRL}}, {true, true, false}, OverlayAction::None, Tool::Arrow},
        {"Ctrl+C in a panel", {.panel = true}, {{'C', CTRL}}, sel, OverlayAction::None, Tool::Arrow},
        {"R picks the rectangle", {}, {{'R', SHIFT}}, sel, OverlayAction::None, Tool::Rectangle},
        {"the last tool of the list wins", {}, {{'F', 0}, {'S', 0}}, sel, OverlayAction::None, Tool::Spotlight},
        {"Alt+R does nothing", {}, {{'R', ALT}}, sel, OverlayAction::None, Tool::Arrow},
        {"Ctrl+S is no tool key", {}, {{'S', CTRL}}, sel, OverlayAction::Save, Tool::Arrow},
        {"letters need a selection", {}, {{'R', 0}}, none, OverlayAction::None, Tool::Arrow},
        {"nothing while a label is typed", {}, {{keys::ESCAPE, 0}, {'S', 0}}, {true, false, true},
         OverlayAction::None, Tool::Arrow},
        {"arrows nudge", {}, {{keys::LEFT, 0}, {keys::LEFT, 0, true}, {keys::DOWN, 0}}, sel, OverlayAction::None,
         Tool::Arrow, {false, -2, 1, false}},
        {"Shift+arrow resizes", {}, {{keys::RIGHT, SHIFT}}, sel, OverlayAction::None, Tool::Arrow, {false, 1, 0, true}},
    };
    for (const auto& c : cases) {
        EditorState ed;
        ed.tool = c.setup.tool;
        ed.previous_tool = Tool::Select;
        if (c.setup.menu) ed.open_menu = OpenMenu{ToolbarMenu::More, {}};
        if (c.setup.panel) ed.panel = panel::QuickLinkNote{};
        const KeyEffects fx = overlay_keys(ed, c.presses, c.ctx);
        EXPECT_EQ(ed.action, c.action) << c.name;
        EXPECT_EQ(ed.tool, c.tool) << c.name;
        EXPECT_EQ(fx, c.effects) << c.name;
        EXPECT_EQ(ed.open_menu.has_value(), c.menu_after) << c.name;
    }
}

TEST(Keys, PickerEscThenEscCloses) {
    EditorState ed;
    ed.tool = Tool::Pen;
    const KeyContext sel{true, false, false};
    overlay_keys(ed, {{'I', 0}}, sel);
    overlay_keys(ed, {{keys::ESCAPE, 0}}, sel);
    EXPECT_EQ(ed.tool, Tool::Pen);
    EXPECT_EQ(ed.action, OverlayAction::None);
    overlay_keys(ed, {{keys::ESCAPE, 0}}, sel);
    EXPECT_EQ(ed.action, OverlayAction::Cancel);
}

TEST(Keys, BracketsGAndRepeats) {
    EditorState ed;
    const KeyContext sel{true, false, false};
    overlay_keys(ed, {{keys::LEFT_BRACKET, 0}, {keys::LEFT_BRACKET, 0, true}}, sel);
    EXPECT_EQ(ed.size_index, 0u);  // not below 0
    overlay_keys(ed, {{keys::RIGHT_BRACKET, 0}, {keys::RIGHT_BRACKET, 0}, {keys::RIGHT_BRACKET, 0}}, sel);
    EXPECT_EQ(ed.size_index, 2u);
    for (int i = 0; i < 5; ++i) overlay_keys(ed, {{'G', 0}}, sel);
    EXPECT_FALSE(ed.background_preset);
    overlay_keys(ed, {{'G', 0}, {'G', 0, true}}, sel);  // a held G steps once
    EXPECT_EQ(ed.background_preset, 0u);
}

}  // namespace
}  // namespace veltrane
