#pragma once
// The welcome window's decisions: which shortcut its first step shows (with a note when the
// main one is taken), the keycaps it is drawn as, and the buttons of each step.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "settings/settings_model.h"

namespace veltrane::settings {

struct ShortcutChoice {
    std::string shown;                // the shortcut text as shown ("PrintScreen" as "PrtSc")
    std::optional<std::string> note;  // why the alternate is shown instead
    bool operator==(const ShortcutChoice&) const = default;
};
ShortcutChoice welcome_shortcut(const Hotkeys& hotkeys, const HotkeyStatus& status);

// One keycap per "+"-separated piece, trimmed (an empty piece too).
std::vector<std::string> shortcut_keycaps(std::string_view text);

// The buttons of a step: at most one on the left, the main ones right-aligned (first = rightmost).
struct WelcomeButton {
    std::string label;
    bool primary = false;
    bool enabled = true;
    bool operator==(const WelcomeButton&) const = default;
};
struct WelcomeButtons {
    std::optional<WelcomeButton> left;
    std::vector<WelcomeButton> right;
    bool operator==(const WelcomeButtons&) const = default;
};
WelcomeButtons welcome_buttons(unsigned step, bool signed_in, bool signing_in);

}  // namespace veltrane::settings
