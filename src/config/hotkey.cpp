/*
 * Turns shortcut texts into key numbers and modifier bits, and back into readable spellings.
 * Parsing and normalizing both split the text at "+", test each word as a modifier first and treat
 * what remains as the key, while the display spelling walks the text itself so that untouched
 * pieces survive. A key's number is its position in one name table, and the aliases, older names
 * and digit and letter arithmetic all depend on that order. Nothing here keeps state between
 * calls.
 */
#include "config/hotkey.h"

#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/unicode_case.h"

namespace veltrane {

namespace {

// The W3C UI Events `code` values, in key-number order.
constexpr std::array<std::string_view, HOTKEY_KEY_COUNT> KEY_NAMES = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "Equal", "IntlBackslash", "IntlRo", "IntlYen",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Minus", "Period", "Quote", "Semicolon", "Slash",
    "AltLeft", "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter",
    "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab",
    "Convert", "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "NonConvert",
    "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadAdd", "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma",
    "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd",
    "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract", "NumpadMultiply",
    "NumpadParenLeft", "NumpadParenRight", "NumpadStar", "NumpadSubtract",
    "Escape", "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause",
    "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch",
    "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect",
    "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep", "AudioVolumeDown",
    "AudioVolumeMute", "AudioVolumeUp", "WakeUp", "Hyper", "Super", "Turbo", "Abort", "Resume", "Suspend",
    "Again", "Copy", "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana",
    "Unidentified",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
    "F32", "F33", "F34", "F35",
    "BrightnessDown", "BrightnessUp", "DisplayToggleIntExt", "KeyboardLayoutSelect", "LaunchAssistant",
    "LaunchControlPanel", "LaunchScreenSaver", "MailForward", "MailReply", "MailSend", "MediaFastForward",
    "MediaPause", "MediaPlay", "MediaRecord", "MediaRewind", "MicrophoneMuteToggle", "PrivacyScreenToggle",
    "KeyboardBacklightToggle", "SelectTask", "ShowAllWindows", "ZoomToggle",
};

// Key numbers are bare positions, so adding or moving a name shifts every later key away from the
// numbers written below. These samples stop the build when that happens; the check on the last
// entry also catches a list that is too short, since missing entries would be empty names.
static_assert(KEY_NAMES[0] == "Backquote" && KEY_NAMES[19] == "KeyA" && KEY_NAMES[50] == "AltLeft" &&
              KEY_NAMES[84] == "Numpad0" && KEY_NAMES[114] == "Escape" && KEY_NAMES[143] == "Super" &&
              KEY_NAMES[160] == "F1" && KEY_NAMES[195] == "BrightnessDown" && KEY_NAMES[215] == "ZoomToggle");

// Maps one accepted spelling to a position in KEY_NAMES.
struct NamedKey {
    std::string_view name;
    std::uint32_t key;
};

// Older names still accepted for keys of the list.
constexpr NamedKey LEGACY_NAMES[] = {
    {"OSLeft", 58}, {"OSRight", 59}, {"LaunchMediaPlayer", 132},
    {"VolumeDown", 138}, {"VolumeMute", 139}, {"VolumeUp", 140},
};

// Aliases, matched against the ASCII-lower-cased word.
constexpr NamedKey ALIASES[] = {
    {"minus", 45}, {"equal", 15}, {"backquote", 0},
    {"up", 82}, {"down", 79}, {"left", 80}, {"right", 81},
    {"tab", 63}, {"ins", 76}, {"insert", 76}, {"del", 72}, {"delete", 72},
    {"end", 73}, {"home", 75}, {"pageup", 78}, {"pagedown", 77},
    {"prtsc", 117}, {"print", 117}, {"printscreen", 117},
    {"space", 62}, {"enter", 57}, {"return", 57}, {"pause", 119}, {"scrolllock", 118},
};

// Starts of two unbroken runs in KEY_NAMES, which lets resolve_key add an offset: "9" gives 5 + 9
// = 14 and "z" gives 19 + 25 = 44.
constexpr std::uint32_t KEY_DIGIT0 = 5;
constexpr std::uint32_t KEY_A = 19;

// Covers the left and right Alt, Control, Meta and Shift keys. Names such as "ControlLeft" are not
// modifier words, so they reach the key lookup and have to be turned down there. The gaps in the
// numbers are ordinary keys: CapsLock, ContextMenu and Enter.
bool is_modifier_key(std::uint32_t key) {
    switch (key) {
        case 50: case 51: case 55: case 56: case 58: case 59: case 60: case 61:
            return true;
        default:
            return false;
    }
}

// Expects a lower-cased word; 0 means it is not a modifier, so callers can use the result as a
// condition.
std::uint32_t modifier_bit(std::string_view lower) {
    if (lower == "ctrl" || lower == "control") return HOTKEY_CTRL;
    if (lower == "alt" || lower == "option") return HOTKEY_ALT;
    if (lower == "shift") return HOTKEY_SHIFT;
    // Because callers test for modifiers before keys, "super" is taken here and the table's own
    // "Super" key (143) cannot be chosen by that name.
    if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "super" || lower == "win")
        return HOTKEY_CMD;
    return 0;
}

// The non-empty trimmed words of a shortcut text, left to right.
std::vector<std::string_view> shortcut_words(std::string_view text) {
    // The views point into the caller's text, which must outlive them. Empty pieces vanish, so
    // "Ctrl++A" yields "Ctrl" and "A", and a plus sign can never be the key itself.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        auto word = trim_ws(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (!word.empty()) words.push_back(word);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return words;
}

// The match is exact, including case; resolve_key adjusts the word's spelling beforehand.
std::optional<std::uint32_t> lookup_name(std::string_view name) {
    for (std::uint32_t k = 0; k < KEY_NAMES.size(); ++k)
        if (KEY_NAMES[k] == name) return k;
    for (const auto& n : LEGACY_NAMES)
        if (n.name == name) return n.key;
    return std::nullopt;
}

// Tries the short forms first, then the table. "pageup" is found as an alias, while "f5" has none
// and becomes "F5" for the lookup. Only the first letter is raised there, so "ArrowUp" and
// "arrowUp" resolve but "arrowup" does not.
std::optional<std::uint32_t> resolve_key(std::string_view word, const std::string& lower) {
    if (lower.size() == 1) {
        const char c = lower[0];
        if (c == '-') return 45;
        if (c == '=') return 15;
        if (c == '`') return 0;
        if (c >= 'a' && c <= 'z') return KEY_A + static_cast<std::uint32_t>(c - 'a');
        if (c >= '0' && c <= '9') return KEY_DIGIT0 + static_cast<std::uint32_t>(c - '0');
    } else {
        for (const auto& a : ALIASES)
            if (a.name == lower) return a.key;
    }
    // Other single characters, such as a comma, also end here and fail, because the table holds
    // only spelled-out names.
    return lookup_name(hotkey_key_label(word));
}

}  // namespace

std::string_view hotkey_key_name(std::uint32_t key) {
    return key < KEY_NAMES.size() ? KEY_NAMES[key] : std::string_view{};
}

std::string capitalize_first(std::string_view text) {
    std::size_t end = 0;
    // Text with no decodable first character, such as an empty one, is returned unchanged.
    // Otherwise `end` is the byte length of that character, which may differ from the length of
    // its upper-case form.
    auto first = decode_utf8(text, end);
    if (!first) return std::string(text);
    std::string out = unicode_uppercase(text.substr(0, end));
    out.append(text.substr(end));
    return out;
}

std::string hotkey_key_label(std::string_view word) {
    if (word.size() == 1) return ascii_upper(word);
    const auto lower = ascii_lower(word);
    // Capitalizing alone would give "Printscreen" or "Prtsc", which the key table does not
    // contain.
    if (lower == "printscreen" || lower == "prtsc" || lower == "print") return "PrintScreen";
    return capitalize_first(word);
}

Result<HotkeyCombo> parse_hotkey(std::string_view text) {
    std::uint32_t modifiers = 0;
    std::optional<std::uint32_t> key;
    for (auto word : shortcut_words(text)) {
        const auto lower = ascii_lower(word);
        // Repeated modifiers merge into the same bit, and they may also follow the key.
        if (auto bit = modifier_bit(lower)) {
            modifiers |= bit;
            continue;
        }
        // Checked before the lookup, so a second key is reported as such even if it is unknown or
        // repeats the first: "A+A" fails.
        if (key) return failf("\"{}\" has more than one key", text);
        auto found = resolve_key(word, lower);
        if (!found) return failf("unknown key \"{}\"", word);
        if (is_modifier_key(*found)) return failf("\"{}\" needs a normal key, not just Ctrl/Alt/Shift", text);
        key = found;
    }
    if (!key) return failf("\"{}\" has no key, only modifiers", text);
    // Key numbers stay below 216 and so never reach the modifier half, giving each combination its
    // own id. "Cmd+Shift+9" has modifiers 0x40 | 0x200 = 0x240 and key 14, so its id is
    // 0x0240000E.
    return HotkeyCombo{modifiers, *key, (modifiers << 16) | *key};
}

std::string normalize_hotkey_text(std::string_view text) {
    std::uint32_t modifiers = 0;
    std::string key;
    for (auto word : shortcut_words(text)) {
        // A later key word overwrites an earlier one, so "a+b+ctrl" becomes "Ctrl+B" where
        // parse_hotkey would fail.
        if (auto bit = modifier_bit(ascii_lower(word))) modifiers |= bit;
        else key = hotkey_key_label(word);
    }
    std::string out;
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '+';
        out += part;
    };
    if (modifiers & HOTKEY_CTRL) add("Ctrl");
    if (modifiers & HOTKEY_ALT) add("Alt");
    if (modifiers & HOTKEY_SHIFT) add("Shift");
    if (modifiers & HOTKEY_CMD) add("Cmd");
    if (!key.empty()) add(key);
    return out;
}

std::string hotkey_display_text(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // The trimmed word serves only for recognition. Other pieces are copied with their spaces,
        // while a replaced modifier loses them: "Cmd + 9" becomes "Super+ 9". Shift is among the
        // pieces copied as written.
        const std::string_view word = trim_ws(piece);
        const std::uint32_t bit = modifier_bit(ascii_lower(word));
        if (bit == HOTKEY_CMD) out += "Super";
        else if (bit == HOTKEY_ALT) out += "Alt";
        else if (bit == HOTKEY_CTRL) out += "Ctrl";
        else out += piece;
        if (plus == std::string_view::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

}  // namespace veltrane
