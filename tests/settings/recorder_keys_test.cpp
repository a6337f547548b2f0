/*
 * Takes a table of GLFW key codes through the recorder's steps: a code becomes a name, the name
 * with its modifiers is accepted or passed over, and an accepted key becomes the shortcut text to
 * store.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "settings/settings_model.h"
#include "settings/ui/recorder_keys.h"

using namespace veltrane::settings;

// The window host's key codes as the recorder names them, and what those names then store.
TEST(RecorderKeys, HostKeysBecomeShortcutTexts) {
    struct Case {
        int key;
        const char* name;
        const char* stored;  // with Cmd held; nullptr: the key is not taken
    };
    const Case cases[] = {
        {GLFW_KEY_A, "A", "Cmd+A"},
        {GLFW_KEY_5, "5", "Cmd+5"},
        {GLFW_KEY_F6, "F6", "Cmd+F6"},
        {GLFW_KEY_F25, "F25", "Cmd+F25"},
        {GLFW_KEY_LEFT_BRACKET, "BracketLeft", "Cmd+BracketLeft"},
        {GLFW_KEY_RIGHT_BRACKET, "BracketRight", "Cmd+BracketRight"},
        {GLFW_KEY_GRAVE_ACCENT, "Backquote", "Cmd+Backquote"},
        {GLFW_KEY_EQUAL, "Equal", "Cmd+Equal"},
        {GLFW_KEY_APOSTROPHE, "Quote", "Cmd+Quote"},
        {GLFW_KEY_PRINT_SCREEN, "PrintScreen", "Cmd+PrintScreen"},
        {GLFW_KEY_UP, "ArrowUp", "Cmd+ArrowUp"},
        {GLFW_KEY_KP_ADD, "NumpadAdd", "Cmd+NumpadAdd"},
        {GLFW_KEY_ESCAPE, "Escape", "Cmd+Escape"},
        {GLFW_KEY_LEFT_SHIFT, "ShiftLeft", nullptr},
        {GLFW_KEY_RIGHT_SUPER, "SuperRight", nullptr},
        {GLFW_KEY_LEFT_ALT, "AltLeft", nullptr},
        {GLFW_KEY_UNKNOWN, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderKey key;
        key.name = recorder_key_name(c.key);
        // Cmd is held in each row because a bare A or 5 would be refused for lack of a modifier,
        // and a bare Escape would cancel.
        key.cmd = true;
        // An unknown code gives an empty name, which the next check expects not to be taken.
        EXPECT_EQ(key.name, c.name);
        // Modifier keys do have names, but they only qualify another key, so they are not taken
        // even with Cmd held.
        EXPECT_EQ(recorder_takes(key), c.stored != nullptr);
        if (c.stored) {
            const RecorderOutcome out = recorder_outcome(key);
            EXPECT_EQ(out.kind, RecorderOutcome::Kind::Store) << out.text;
            EXPECT_EQ(out.text, c.stored);
        }
    }
}
