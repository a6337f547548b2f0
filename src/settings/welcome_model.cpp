#include "settings/welcome_model.h"

#include "base/text.h"
#include "config/hotkey.h"

namespace veltrane::settings {

namespace {

std::string shown_text(std::string_view text) {
    std::string out = hotkey_display_text(text);
    for (std::size_t at = out.find("PrintScreen"); at != std::string::npos; at = out.find("PrintScreen", at + 5))
        out.replace(at, 11, "PrtSc");
    return out;
}

}  // namespace

ShortcutChoice welcome_shortcut(const Hotkeys& hotkeys, const HotkeyStatus& status) {
    ShortcutChoice choice{shown_text(hotkeys.capture), std::nullopt};
    // A missing status is not a failure: the main shortcut stays until something other than "ok"
    // is reported.
    const bool capture_failed = status.capture && *status.capture != "ok";
    const bool alternate_fine = !status.alternate || *status.alternate == "ok";
    if (capture_failed && alternate_fine && !is_blank(hotkeys.alternate)) {
        // The note names the main shortcut, so it is built before `shown` is overwritten.
        choice.note = choice.shown + " is used by another app, so Veltrane uses this one. You can change it in Settings.";
        choice.shown = shown_text(hotkeys.alternate);
    }
    return choice;
}

std::vector<std::string> shortcut_keycaps(std::string_view text) {
    std::vector<std::string> caps;
    std::size_t start = 0;
    for (;;) {
        // "Ctrl + A" gives "Ctrl" and "A"; empty text still gives one empty cap.
        const std::size_t plus = text.find('+', start);
        caps.emplace_back(trim_ws(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return caps;
}

WelcomeButtons welcome_buttons(unsigned step, bool signed_in, bool signing_in) {
    WelcomeButtons b;
    switch (step) {
    case 0: b.right = {{"Continue", true, true}}; break;
    case 1:
        if (signed_in) {
            b.left = WelcomeButton{"Back", false, true};
            b.right = {{"Continue", true, true}};
        } else if (signing_in) {
            b.left = WelcomeButton{"Cancel", false, true};
            // Sign in stays visible but disabled, so a second job can't be started.
            b.right = {{"Sign in", true, false}};
        } else {
            b.left = WelcomeButton{"Skip for now", false, true};
            b.right = {{"Sign in", true, true}};
        }
        break;
    default:
        b.left = WelcomeButton{"Back", false, true};
        b.right = {{"Take a screenshot", true, true}, {"Close", false, true}};
        break;
    }
    return b;
}

}  // namespace veltrane::settings
