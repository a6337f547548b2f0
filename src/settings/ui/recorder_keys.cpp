/*
 * Turns a GLFW key code into the name the shortcut recorder works with, computed for runs of
 * consecutive codes and looked up in a table for the rest. The names are a contract with the
 * recorder's logic, which compares them with "Escape", "PrintScreen" and the modifier prefixes and
 * puts them at the end of the shortcut text it parses.
 */
#include "settings/ui/recorder_keys.h"

#include <GLFW/glfw3.h>

#include <string_view>

namespace veltrane::settings {

// GLFW codes stand for key positions on a US layout, so the key marked Z on a German keyboard
// gives "Y".
std::string recorder_key_name(int key) {
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, static_cast<char>('A' + (key - GLFW_KEY_A)));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return std::string(1, static_cast<char>('0' + (key - GLFW_KEY_0)));
    // F1 has offset 0, hence the + 1: GLFW_KEY_F6 is offset 5 and gives "F6", the form
    // is_function_key expects.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
    // Keypad digits keep a name of their own, so "Numpad5" and "5" are different keys to the
    // recorder.
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return "Numpad" + std::to_string(key - GLFW_KEY_KP_0);
    struct Named {
        int key;
        std::string_view name;
    };
    // Names of modifier keys must begin with a prefix that recorder_takes rejects; otherwise
    // pressing Shift on the way to a combination could end the recording.
    static constexpr Named NAMES[] = {
        {GLFW_KEY_SPACE, "Space"},
        {GLFW_KEY_APOSTROPHE, "Quote"},
        {GLFW_KEY_COMMA, "Comma"},
        {GLFW_KEY_MINUS, "Minus"},
        {GLFW_KEY_PERIOD, "Period"},
        {GLFW_KEY_SLASH, "Slash"},
        {GLFW_KEY_SEMICOLON, "Semicolon"},
        {GLFW_KEY_EQUAL, "Equal"},
        {GLFW_KEY_LEFT_BRACKET, "BracketLeft"},
        {GLFW_KEY_BACKSLASH, "Backslash"},
        {GLFW_KEY_RIGHT_BRACKET, "BracketRight"},
        {GLFW_KEY_GRAVE_ACCENT, "Backquote"},
        {GLFW_KEY_WORLD_1, "IntlBackslash"},
        {GLFW_KEY_ESCAPE, "Escape"},
        {GLFW_KEY_ENTER, "Enter"},
        {GLFW_KEY_TAB, "Tab"},
        {GLFW_KEY_BACKSPACE, "Backspace"},
        {GLFW_KEY_INSERT, "Insert"},
        {GLFW_KEY_DELETE, "Delete"},
        {GLFW_KEY_RIGHT, "ArrowRight"},
        {GLFW_KEY_LEFT, "ArrowLeft"},
        {GLFW_KEY_DOWN, "ArrowDown"},
        {GLFW_KEY_UP, "ArrowUp"},
        {GLFW_KEY_PAGE_UP, "PageUp"},
        {GLFW_KEY_PAGE_DOWN, "PageDown"},
        {GLFW_KEY_HOME, "Home"},
        {GLFW_KEY_END, "End"},
        {GLFW_KEY_CAPS_LOCK, "CapsLock"},
        {GLFW_KEY_SCROLL_LOCK, "ScrollLock"},
        {GLFW_KEY_NUM_LOCK, "NumLock"},
        {GLFW_KEY_PRINT_SCREEN, "PrintScreen"},
        {GLFW_KEY_PAUSE, "Pause"},
        {GLFW_KEY_KP_DECIMAL, "NumpadDecimal"},
        {GLFW_KEY_KP_DIVIDE, "NumpadDivide"},
        {GLFW_KEY_KP_MULTIPLY, "NumpadMultiply"},
        {GLFW_KEY_KP_SUBTRACT, "NumpadSubtract"},
        {GLFW_KEY_KP_ADD, "NumpadAdd"},
        {GLFW_KEY_KP_ENTER, "NumpadEnter"},
        {GLFW_KEY_KP_EQUAL, "NumpadEqual"},
        {GLFW_KEY_LEFT_SHIFT, "ShiftLeft"},
        {GLFW_KEY_RIGHT_SHIFT, "ShiftRight"},
        {GLFW_KEY_LEFT_CONTROL, "ControlLeft"},
        {GLFW_KEY_RIGHT_CONTROL, "ControlRight"},
        {GLFW_KEY_LEFT_ALT, "AltLeft"},
        {GLFW_KEY_RIGHT_ALT, "AltRight"},
        {GLFW_KEY_LEFT_SUPER, "SuperLeft"},
        {GLFW_KEY_RIGHT_SUPER, "SuperRight"},
        {GLFW_KEY_MENU, "ContextMenu"},
    };
    for (const Named& n : NAMES)
        if (n.key == key) return std::string(n.name);
    // Also the result for GLFW_KEY_UNKNOWN; recorder_takes turns an empty name down, so such a key
    // leaves the recording running.
    return "";
}

}  // namespace veltrane::settings
