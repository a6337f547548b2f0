#include <gtest/gtest.h>

#include "config/hotkey.h"

using namespace veltrane;

namespace {

constexpr std::uint32_t CTRL = HOTKEY_CTRL, ALT = HOTKEY_ALT, SHIFT = HOTKEY_SHIFT, CMD = HOTKEY_CMD;

struct Accepted {
    const char* text;
    std::uint32_t modifiers;
    const char* key;  // W3C code name
};

// Blanks around a part and empty parts are ignored, so "Cmd++9" means the same as "Cmd+9".
// Modifier aliases may repeat: four names for Cmd in one text still set a single bit.
const Accepted ACCEPTED[] = {
    {"Cmd+Shift+9", CMD | SHIFT, "Digit9"},
    {"Ctrl+Shift+X", CTRL | SHIFT, "KeyX"},
    {"cmd + SHIFT + 9", CMD | SHIFT, "Digit9"},
    {" Cmd + 9 ", CMD, "Digit9"},
    {"Cmd++9", CMD, "Digit9"},
    {"+Cmd+9", CMD, "Digit9"},
    {"\xc2\xa0" "Cmd\xe3\x80\x80+9", CMD, "Digit9"},  // Unicode blanks are trimmed too
    {"PrintScreen", 0, "PrintScreen"},
    {"prtsc", 0, "PrintScreen"},
    {"PRINT", 0, "PrintScreen"},
    {"F5", 0, "F5"},
    {"f35", 0, "F35"},
    {"Cmd+escape", CMD, "Escape"},
    {"Cmd+CapsLock", CMD, "CapsLock"},
    {"Cmd+capsLock", CMD, "CapsLock"},
    {"option+control+p", CTRL | ALT, "KeyP"},
    {"win+meta+super+command+a", CMD, "KeyA"},
    {"Ctrl+Z", CTRL, "KeyZ"},  // both ends of the letters and the digits
    {"Alt+0", ALT, "Digit0"},
    {"Alt+-", ALT, "Minus"},
    {"Alt+=", ALT, "Equal"},
    {"Alt+`", ALT, "Backquote"},
    {"Ctrl+MINUS", CTRL, "Minus"},
    {"Ctrl+Up", CTRL, "ArrowUp"},
    {"Ctrl+pageup", CTRL, "PageUp"},
    {"Ctrl+Pageup", CTRL, "PageUp"},
    {"Shift+Return", SHIFT, "Enter"},
    {"Shift+del", SHIFT, "Delete"},
    {"Shift+ins", SHIFT, "Insert"},
    {"Ctrl+scrolllock", CTRL, "ScrollLock"},
    {"Ctrl+numpadAdd", CTRL, "NumpadAdd"},
    {"Ctrl+BracketLeft", CTRL, "BracketLeft"},
    {"Ctrl+VolumeUp", CTRL, "AudioVolumeUp"},
    {"Ctrl+LaunchMediaPlayer", CTRL, "MediaSelect"},
    {"Ctrl+Hyper", CTRL, "Hyper"},
};

struct Rejected {
    const char* text;
    // Compared in full. An unknown key is quoted alone and trimmed, while the other messages quote
    // the whole text as it was given, blanks included.
    const char* message;
};

// Many rows are near misses of accepted texts: "Cmd+capsLock" parses but "Cmd+capslock" doesn't.
// Parts are judged from left to right, so "A+Nonsense" fails for its second key before that key is
// looked up, and "Nonsense+A" fails for the unknown name.
const Rejected REJECTED[] = {
    {"Cmd+Esc", "unknown key \"Esc\""},
    {"Cmd+capslock", "unknown key \"capslock\""},
    {"Cmd+NUMLOCK", "unknown key \"NUMLOCK\""},
    {"Cmd+/", "unknown key \"/\""},
    {"Ctrl+PgDn", "unknown key \"PgDn\""},
    {"Cmd+ Nonsense ", "unknown key \"Nonsense\""},
    {"Cmd+Shift", "\"Cmd+Shift\" has no key, only modifiers"},
    {"", "\"\" has no key, only modifiers"},
    {" + ", "\" + \" has no key, only modifiers"},
    {"Cmd+Super", "\"Cmd+Super\" has no key, only modifiers"},
    {"Cmd+A+B", "\"Cmd+A+B\" has more than one key"},
    {"A+Nonsense", "\"A+Nonsense\" has more than one key"},
    {"Nonsense+A", "unknown key \"Nonsense\""},
    {"Ctrl+ShiftLeft", "\"Ctrl+ShiftLeft\" needs a normal key, not just Ctrl/Alt/Shift"},
    {"Cmd+OSLeft", "\"Cmd+OSLeft\" needs a normal key, not just Ctrl/Alt/Shift"},
    {"AltRight", "\"AltRight\" needs a normal key, not just Ctrl/Alt/Shift"},
    {"Ctrl+ß", "unknown key \"ß\""},
};

std::uint32_t key_number(const char* name) {
    for (std::uint32_t k = 0; k < HOTKEY_KEY_COUNT; ++k)
        if (hotkey_key_name(k) == name) return k;
    // ADD_FAILURE doesn't stop the test, so the caller goes on with key 0 and this message tells
    // why the comparison is off.
    ADD_FAILURE() << "no key " << name;
    return 0;
}

}  // namespace

TEST(Hotkey, DefaultShortcutsHaveTheirIds) {
    auto capture = parse_hotkey("Cmd+Shift+9");
    ASSERT_TRUE(capture);
    // The id packs the modifiers above the low 16 bits: 0x240 << 16 is 37748736, and key 14 makes
    // it 37748750.
    EXPECT_EQ(*capture, (HotkeyCombo{0x240, 14, 37748750}));
    auto alternate = parse_hotkey("Ctrl+Shift+X");
    ASSERT_TRUE(alternate);
    EXPECT_EQ(*alternate, (HotkeyCombo{0x208, 42, 34078762}));
    EXPECT_EQ(parse_hotkey("PrintScreen")->key, 117u);
    EXPECT_EQ(parse_hotkey("Cmd+escape")->key, 114u);
}

TEST(Hotkey, ParsesAcceptedTexts) {
    for (const auto& c : ACCEPTED) {
        auto parsed = parse_hotkey(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        const auto key = key_number(c.key);
        EXPECT_EQ(*parsed, (HotkeyCombo{c.modifiers, key, (c.modifiers << 16) | key})) << c.text;
    }
}

TEST(Hotkey, RejectsWithTheFirstFault) {
    for (const auto& c : REJECTED) {
        auto parsed = parse_hotkey(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.message) << c.text;
        // The message must stand alone, with no underlying error chained to it.
        EXPECT_TRUE(parsed.error().causes().empty());
    }
}

TEST(Hotkey, NormalisesToCanonicalSpelling) {
    // Modifiers come out once each in the order Ctrl, Alt, Shift, Cmd. Nothing is refused here: of
    // two keys the last one wins, and an unknown key is kept with its first letter raised.
    const std::pair<const char*, const char*> cases[] = {
        {"cmd+shift+9", "Shift+Cmd+9"},
        {"Cmd+Shift+9", "Shift+Cmd+9"},
        {"option+control+p", "Ctrl+Alt+P"},
        {"win+prtsc", "Cmd+PrintScreen"},
        {"ctrl+a+b", "Ctrl+B"},
        {"Shift+Cmd+Shift", "Shift+Cmd"},
        {"", ""},
        {"+Cmd+9", "Cmd+9"},
        {"Cmd+pageup", "Cmd+Pageup"},
        {" alt + escape ", "Alt+Escape"},
        {"Ctrl+nonsense", "Ctrl+Nonsense"},
        {"ß", "SS"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_hotkey_text(in), out) << in;
}

TEST(Hotkey, DisplayTextNamesThisSystemsKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"Cmd+Shift+9", "Super+Shift+9"},
        {"Shift+Cmd+5", "Shift+Super+5"},
        {"command+option+X", "Super+Alt+X"},
        {"Control+Alt+P", "Ctrl+Alt+P"},
        {"Win+PrintScreen", "Super+PrintScreen"},
        {"Ctrl+Shift+X", "Ctrl+Shift+X"},
        {"F6", "F6"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(hotkey_display_text(in), out) << in;
}

TEST(Hotkey, NormalisedTextParsesTheSame) {
    for (const auto& c : ACCEPTED) {
        auto direct = parse_hotkey(c.text);
        ASSERT_TRUE(direct) << c.text;
        const auto canonical = normalize_hotkey_text(c.text);
        EXPECT_EQ(parse_hotkey(canonical), direct) << c.text << " -> " << canonical;
    }
}

TEST(Hotkey, KeyLabelsAndCapitalisation) {
    // Labels don't depend on the parser knowing the key: "NUMLOCK" passes through unchanged
    // although parsing refuses it.
    const std::pair<const char*, const char*> labels[] = {
        {"a", "A"}, {"7", "7"}, {"/", "/"}, {"prtsc", "PrintScreen"}, {"PRINT", "PrintScreen"},
        {"printScreen", "PrintScreen"}, {"escape", "Escape"}, {"numpadAdd", "NumpadAdd"}, {"NUMLOCK", "NUMLOCK"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // "été" -> "Été"
    };
    for (const auto& [in, out] : labels) EXPECT_EQ(hotkey_key_label(in), out) << in;
    EXPECT_EQ(capitalize_first("\xc3\x9f" "x"), "SSx");  // full mapping: ß -> SS
    EXPECT_EQ(capitalize_first("\xc7\x86"), "\xc7\x84");  // ǆ -> Ǆ, not the title-case ǅ
    EXPECT_EQ(capitalize_first("1abc"), "1abc");
}
