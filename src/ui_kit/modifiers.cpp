/*
 * Folds key and focus events into one bit mask that can be read between events. Events of other
 * kinds and keys that are not modifiers leave it unchanged.
 */
#include "ui_kit/modifiers.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace veltrane::ui {

void HeldModifiers::see(const Event& e) {
    // A key let go while another window has the focus may never be reported here, so no bit
    // survives the loss.
    if (e.kind == Event::Kind::Focus && !e.focused) {
        mods_ = 0;
        return;
    }
    if (e.kind != Event::Kind::Key) return;
    int bit = 0;
    switch (e.key) {
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT: bit = GLFW_MOD_SHIFT; break;
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL: bit = GLFW_MOD_CONTROL; break;
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT: bit = GLFW_MOD_ALT; break;
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER: bit = GLFW_MOD_SUPER; break;
        default: return;
    }
    if (e.action == Event::Release) mods_ &= ~bit;
    else mods_ |= bit;
}

}  // namespace veltrane::ui
