/*
 * Table-driven checks of the pure logic behind the welcome window, with no window opened. Plain
 * inputs go into the shortcut choice, the keycap splitting and the button layout, and each result
 * is compared whole with an expected value. A scoped trace names the row or step, so a failing row
 * can be found in its table.
 */
#include <gtest/gtest.h>

#include "settings/welcome_model.h"

using namespace veltrane;
using namespace veltrane::settings;

TEST(WelcomeShortcut, ShowsTheAlternateWhenTheMainOneIsTaken) {
    // The note names the shortcut that is taken, not the one shown beside it.
    const std::string NOTE = "Super+Shift+9 is used by another app, so Veltrane uses this one. You can change it in Settings.";
    struct Case {
        const char* name;
        Hotkeys keys;
        // An empty optional means nothing has been reported for that key yet, which is not the
        // same as "ok".
        std::optional<std::string> capture, alternate;
        ShortcutChoice expected;
    };
    // The expected texts below spell out the default keys, so a changed default has to be changed
    // here as well.
    const Hotkeys defaults;
    const Case cases[] = {
        {"no status yet", defaults, std::nullopt, std::nullopt, {"Super+Shift+9", std::nullopt}},
        {"both fine", defaults, "ok", "ok", {"Super+Shift+9", std::nullopt}},
        {"main taken", defaults, "taken", "ok", {"Ctrl+Shift+X", NOTE}},
        {"main broken, alternate unknown", defaults, "couldn't use it: x", std::nullopt, {"Ctrl+Shift+X", NOTE}},
        {"both taken", defaults, "taken", "taken", {"Super+Shift+9", std::nullopt}},
        {"alternate blank", {"Cmd+Shift+9", "  "}, "taken", std::nullopt, {"Super+Shift+9", std::nullopt}},
        {"print screen", {"PrintScreen", "Ctrl+Shift+X"}, "ok", "ok", {"PrtSc", std::nullopt}},
        {"print screen taken", {"Cmd+PrintScreen", "Alt+PrintScreen"}, "taken", "ok",
         {"Alt+PrtSc", "Super+PrtSc is used by another app, so Veltrane uses this one. You can change it in Settings."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HotkeyStatus status;
        status.capture = c.capture;
        status.alternate = c.alternate;
        EXPECT_EQ(welcome_shortcut(c.keys, status), c.expected);
    }
}

TEST(WelcomeShortcut, Keycaps) {
    EXPECT_EQ(shortcut_keycaps("Cmd+Shift+9"), (std::vector<std::string>{"Cmd", "Shift", "9"}));
    EXPECT_EQ(shortcut_keycaps("PrtSc"), (std::vector<std::string>{"PrtSc"}));
    // Pieces are cut at each plus and trimmed, and blank ones are kept: " Ctrl ", " " and "X" give
    // "Ctrl", "" and "X".
    EXPECT_EQ(shortcut_keycaps(" Ctrl + +X"), (std::vector<std::string>{"Ctrl", "", "X"}));
}

TEST(WelcomeButtons, EachStepAndSignInState) {
    using B = WelcomeButton;
    struct Case {
        unsigned step;
        bool signed_in, signing_in;
        WelcomeButtons expected;
    };
    // Step 1 depends on the sign-in state: its left button goes from Skip to Cancel to Back, and
    // while signing in the Sign in button stays visible but its last flag turns false.
    const Case cases[] = {
        {0, false, false, {std::nullopt, {B{"Continue", true, true}}}},
        {1, false, false, {B{"Skip for now", false, true}, {B{"Sign in", true, true}}}},
        {1, false, true, {B{"Cancel", false, true}, {B{"Sign in", true, false}}}},
        {1, true, false, {B{"Back", false, true}, {B{"Continue", true, true}}}},
        {2, false, false, {B{"Back", false, true}, {B{"Take a screenshot", true, true}, B{"Close", false, true}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(welcome_buttons(c.step, c.signed_in, c.signing_in), c.expected);
    }
}
