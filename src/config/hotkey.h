#pragma once
// Shortcut texts such as "Cmd+Shift+9": parsing into a global shortcut and canonical spelling.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

// Modifier bits of HotkeyCombo::modifiers.
inline constexpr std::uint32_t HOTKEY_ALT = 0x01;
inline constexpr std::uint32_t HOTKEY_CTRL = 0x08;
inline constexpr std::uint32_t HOTKEY_CMD = 0x40;
inline constexpr std::uint32_t HOTKEY_SHIFT = 0x200;

// Number of keys in the key list (numbers 0 .. HOTKEY_KEY_COUNT-1).
inline constexpr std::uint32_t HOTKEY_KEY_COUNT = 216;

struct HotkeyCombo {
    std::uint32_t modifiers = 0;  // HOTKEY_* bits
    std::uint32_t key = 0;        // number in the W3C key list
    std::uint32_t id = 0;         // modifiers << 16 | key
    bool operator==(const HotkeyCombo&) const = default;
};

// Parses a shortcut text as stored (not trimmed). Fails with one of four messages.
Result<HotkeyCombo> parse_hotkey(std::string_view text);

// Display spelling of one trimmed, non-empty key word ("escape" -> "Escape", "prtsc" -> "PrintScreen").
std::string hotkey_key_label(std::string_view word);

// Canonical spelling: modifiers as "Ctrl", "Alt", "Shift", "Cmd" in that order, then the last key
// word's label, joined by "+". Validates nothing.
std::string normalize_hotkey_text(std::string_view text);

// A shortcut text as this system names its keys, for what a user reads: the Cmd modifier (also
// written "Command", "Meta", "Win") is "Super", "Option" is "Alt", "Control" is "Ctrl"; the other
// words and the "+" between them stay as they are. The settings file keeps the stored spelling.
std::string hotkey_display_text(std::string_view text);

// The text with its first character replaced by its full Unicode upper-case mapping ("ß" -> "SS").
std::string capitalize_first(std::string_view text);

// The W3C code name of key number `key` ("KeyA", "Digit9", "PrintScreen"); "" when out of range.
std::string_view hotkey_key_name(std::uint32_t key);

}  // namespace veltrane
