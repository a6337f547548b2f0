/*
 * Registers hot keys through X11HotkeyService on a live X server and checks who holds a key and
 * which presses arrive. The rival client is a second Xlib connection or a second service, and the
 * key presses come from xdotool. Presses reach the service some time after they are sent, so the
 * tests poll for them with a five second limit. They need a display and the xdotool program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/process.h"
#include "tray/x11/x11_hotkeys.h"
// Xlib last: its macros (None, Status) clash with names above.
#include <X11/keysym.h>
#include "platform/xlib.h"

using namespace veltrane;
using namespace veltrane::tray;
using namespace std::chrono_literals;

namespace {

// The parse result is dereferenced unchecked, so pass only shortcuts that parse_hotkey accepts.
HotkeyCombo combo(const char* text) { return *parse_hotkey(text); }

// A failed ASSERT returns from this helper only: the test is marked as failed, but the caller goes
// on to its next line. After the insert, args[1] is the xdotool command, which names the failing
// step.
void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_capture(args);
    ASSERT_TRUE(r && r->status == 0) << args[1];
}

// Can return fewer than n events, when time runs out, or more, since a batch is kept whole.
// Callers check for empty before they index.
std::vector<HotkeyEvent> wait_for_events(X11HotkeyService& s, std::size_t n) {
    std::vector<HotkeyEvent> got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        for (auto& e : s.take_events()) got.push_back(e);
        if (got.size() < n) std::this_thread::sleep_for(5ms);
    }
    return got;
}

TEST(X11Hotkeys, KeysMapToTheirX11Names) {
    // X has separate keysyms for x and X. The unshifted XK_x is expected even though the shortcut
    // includes Shift.
    const std::pair<const char*, unsigned long> cases[] = {
        {"Cmd+Shift+9", XK_9}, {"Ctrl+Shift+X", XK_x}, {"PrintScreen", XK_Print}, {"Ctrl+F12", XK_F12},
        {"Alt+Numpad5", XK_KP_5}, {"Ctrl+Space", XK_space}, {"Ctrl+PageDown", XK_Next}, {"Ctrl+Slash", XK_slash},
    };
    for (const auto& [text, sym] : cases) EXPECT_EQ(keysym_for_key(combo(text).key), sym) << text;
}

TEST(X11Hotkeys, AKeyHeldByAnotherClientIsTakenAndTheOtherIsStillRegistered) {
    auto service = X11HotkeyService::open();
    ASSERT_TRUE(service) << service.error().full();
    auto& s = **service;
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const KeyCode x = XKeysymToKeycode(other, XK_x);
    XGrabKey(other, x, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib only queues the grab. Without a round trip the service, asking separately, could reach
    // the server first and get the key.
    XSync(other, False);

    const auto taken = s.register_hotkey(combo("Ctrl+Shift+X"));
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().taken);
    EXPECT_TRUE(s.register_hotkey(combo("Cmd+Shift+9")));
    // Registered twice by this process: taken too.
    const auto again = s.register_hotkey(combo("Cmd+Shift+9"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().taken);

    // Once the other client lets go the key is free, and ours again after unregistering.
    XUngrabKey(other, x, ControlMask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(s.register_hotkey(combo("Ctrl+Shift+X")));
    EXPECT_TRUE(s.unregister_hotkey(combo("Ctrl+Shift+X")));
    // If the service still held the key, this grab would draw a BadAccess error. The sync makes
    // the server answer before the connection closes.
    XGrabKey(other, x, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XCloseDisplay(other);
}

TEST(X11Hotkeys, PressesArriveWithTheirIdWhateverTheLockKeys) {
    auto service = X11HotkeyService::open();
    ASSERT_TRUE(service);
    auto& s = **service;
    const HotkeyCombo capture = combo("Cmd+Shift+9");
    ASSERT_TRUE(s.register_hotkey(capture));
    xdotool({"key", "super+shift+9"});
    auto got = wait_for_events(s, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].id, capture.id);
    EXPECT_TRUE(got[0].pressed);

    // The server counts Num Lock and Caps Lock as modifiers and matches a grab's modifiers
    // exactly, so a grab for Super and Shift alone would miss the press while either lock is on.
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        xdotool({"key", lock});
        xdotool({"key", "super+shift+9"});
        got = wait_for_events(s, 1);
        ASSERT_FALSE(got.empty()) << lock;
        EXPECT_EQ(got[0].id, capture.id) << lock;
        // The lock belongs to the server, not to this test, so it is toggled back before the next
        // round and the later tests.
        xdotool({"key", lock});
    }

    // Shift+9 alone is not the shortcut, and an unregistered one sends nothing: the next event
    // is the press of the key registered after them.
    (void)s.take_events();
    ASSERT_TRUE(s.unregister_hotkey(capture));
    const HotkeyCombo alternate = combo("Ctrl+Shift+X");
    ASSERT_TRUE(s.register_hotkey(alternate));
    xdotool({"key", "shift+9"});
    xdotool({"key", "super+shift+9"});
    xdotool({"key", "ctrl+shift+x"});
    got = wait_for_events(s, 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].id, alternate.id);
}

TEST(X11Hotkeys, AnUnregisteredKeyIsFreeForOthersAndOursAgainWhenRegisteredAgain) {
    auto ours = X11HotkeyService::open(), other = X11HotkeyService::open();
    ASSERT_TRUE(ours && other);
    const HotkeyCombo capture = combo("Cmd+Shift+9"), alternate = combo("Ctrl+Shift+X");
    ASSERT_TRUE((*ours)->register_hotkey(capture));
    ASSERT_TRUE((*ours)->register_hotkey(alternate));
    ASSERT_TRUE((*ours)->unregister_hotkey(alternate));
    // Let go on the server: another client can take it, and hand it back.
    ASSERT_TRUE((*other)->register_hotkey(alternate));
    ASSERT_TRUE((*other)->unregister_hotkey(alternate));
    ASSERT_TRUE((*ours)->register_hotkey(alternate));
    // Unregistering one key must not release the others, so the second service is still refused
    // this one.
    EXPECT_FALSE((*other)->register_hotkey(capture)) << "the key left registered was let go";

    xdotool({"key", "ctrl+shift+x"});
    xdotool({"key", "super+shift+9"});
    // Counts presses only. Waiting for two events of either kind could end with the press and
    // release of the first key.
    std::vector<std::uint32_t> pressed;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pressed.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : (*ours)->take_events())
            if (e.pressed) pressed.push_back(e.id);
        if (pressed.size() < 2) std::this_thread::sleep_for(5ms);
    }
    // The order is checked too: Ctrl+Shift+X was sent first.
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{alternate.id, capture.id}));
}

TEST(X11Hotkeys, AKeyWithoutAnX11NameCannotBeUsed) {
    auto service = X11HotkeyService::open();
    ASSERT_TRUE(service);
    const auto r = (*service)->register_hotkey(combo("Ctrl+Lang1"));
    ASSERT_FALSE(r);
    // The shortcut parses but cannot be grabbed, which must not be reported as a key that someone
    // else holds.
    EXPECT_FALSE(r.error().taken);
    EXPECT_EQ(r.error().message, "Unable to register hotkey: Unknown scancode for Lang1");
}

}  // namespace
