/*
 * Turns shortcut combinations into key grabs on the root window and turns the key events that come
 * back into hot-key events. Registering goes from key number to W3C name, then to keysym, then to
 * the keycode that is grabbed; a successful grab is kept in grabs_ with its keycode and modifiers.
 * take_events compares each incoming key event with that list, so it reports nothing that was not
 * registered first. The NumLock bit is shared by both directions: it decides which variants are
 * grabbed and which bit is ignored in an event's state.
 */
#include "tray/x11/x11_hotkeys.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include "platform/x11.h"

namespace veltrane::tray {

namespace {

// X keysym names of the W3C codes that are not letters, digits, F-keys or keypad digits.
constexpr std::pair<std::string_view, const char*> NAMED_KEYS[] = {
    {"Backquote", "grave"}, {"Backslash", "backslash"}, {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"}, {"Comma", "comma"}, {"Equal", "equal"}, {"IntlBackslash", "less"},
    {"Minus", "minus"}, {"Period", "period"}, {"Quote", "apostrophe"}, {"Semicolon", "semicolon"},
    {"Slash", "slash"}, {"Backspace", "BackSpace"}, {"CapsLock", "Caps_Lock"}, {"ContextMenu", "Menu"},
    {"Enter", "Return"}, {"Space", "space"}, {"Tab", "Tab"}, {"Delete", "Delete"}, {"End", "End"},
    {"Help", "Help"}, {"Home", "Home"}, {"Insert", "Insert"}, {"PageDown", "Next"}, {"PageUp", "Prior"},
    {"ArrowDown", "Down"}, {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"ArrowUp", "Up"},
    {"NumLock", "Num_Lock"}, {"NumpadAdd", "KP_Add"}, {"NumpadComma", "KP_Separator"},
    {"NumpadDecimal", "KP_Decimal"}, {"NumpadDivide", "KP_Divide"}, {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"}, {"NumpadMultiply", "KP_Multiply"}, {"NumpadSubtract", "KP_Subtract"},
    {"Escape", "Escape"}, {"PrintScreen", "Print"}, {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"},
    {"BrowserBack", "XF86Back"}, {"BrowserFavorites", "XF86Favorites"}, {"BrowserForward", "XF86Forward"},
    {"BrowserHome", "XF86HomePage"}, {"BrowserRefresh", "XF86Refresh"}, {"BrowserSearch", "XF86Search"},
    {"BrowserStop", "XF86Stop"}, {"Eject", "XF86Eject"}, {"LaunchMail", "XF86Mail"},
    {"MediaPlayPause", "XF86AudioPlay"}, {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"}, {"Power", "XF86PowerOff"}, {"Sleep", "XF86Sleep"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"}, {"AudioVolumeMute", "XF86AudioMute"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"WakeUp", "XF86WakeUp"}, {"Again", "Redo"},
    {"Copy", "XF86Copy"}, {"Cut", "XF86Cut"}, {"Find", "Find"}, {"Open", "XF86Open"}, {"Paste", "XF86Paste"},
    {"Select", "Select"}, {"Undo", "Undo"}, {"MediaFastForward", "XF86AudioForward"},
    {"MediaPause", "XF86AudioPause"}, {"MediaPlay", "XF86AudioPlay"}, {"MediaRecord", "XF86AudioRecord"},
    {"MediaRewind", "XF86AudioRewind"}, {"BrightnessDown", "XF86MonBrightnessDown"},
    {"BrightnessUp", "XF86MonBrightnessUp"}, {"MailForward", "XF86MailForward"}, {"MailReply", "XF86Reply"},
    {"MailSend", "XF86Send"}, {"LaunchScreenSaver", "XF86ScreenSaver"},
};

// Used for messages only. The modifier order is fixed, whatever the order of the bits: Shift and
// Ctrl with the key KeyA give "Ctrl+Shift+KeyA".
std::string combo_text(const HotkeyCombo& c) {
    std::string s;
    for (auto [bit, name] : {std::pair{HOTKEY_CTRL, "Ctrl"}, {HOTKEY_ALT, "Alt"}, {HOTKEY_SHIFT, "Shift"},
                             {HOTKEY_CMD, "Cmd"}}) {
        if (c.modifiers & bit) s += fmt::format("{}+", name);
    }
    return s + std::string(hotkey_key_name(c.key));
}

unsigned x_modifiers(std::uint32_t m) {
    unsigned x = 0;
    if (m & HOTKEY_SHIFT) x |= ShiftMask;
    if (m & HOTKEY_CTRL) x |= ControlMask;
    if (m & HOTKEY_ALT) x |= Mod1Mask;
    if (m & HOTKEY_CMD) x |= Mod4Mask;
    return x;
}

// NumLock has no fixed modifier bit in X, so its row is looked up in the server's modifier map.
// The map has eight rows of max_keypermod keycodes, and the row number is the bit number: found in
// row 4, the result is 1 << 4 = 16, which is Mod2Mask. Zero means that no modifier carries
// NumLock.
unsigned numlock_mask(Display* dpy) {
    const KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
    // Unused slots of the map hold 0, so searching for keycode 0 would match one of them and
    // return a wrong bit.
    if (num == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && !mask; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == num) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

std::optional<unsigned long> keysym_for_key(std::uint32_t key) {
    const std::string_view name = hotkey_key_name(key);
    if (name.empty()) return std::nullopt;
    // Gives the number after the prefix, or -1 when nothing follows it or anything but digits
    // does. That is how "NumpadAdd" falls past the keypad digits and "Find" past the F-keys, both
    // to be found in NAMED_KEYS.
    auto suffix_number = [&](std::string_view prefix) -> int {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return -1;
        int n = 0;
        for (char ch : name.substr(prefix.size())) {
            if (ch < '0' || ch > '9') return -1;
            n = n * 10 + (ch - '0');
        }
        return n;
    };
    // Letters, digits and F-keys have consecutive keysyms, so an offset is enough: "KeyC" gives
    // XK_a + 2, which is XK_c, and "F12" gives XK_F1 + 11.
    if (name.size() == 4 && name.starts_with("Key")) return XK_a + (name[3] - 'A');
    if (int d = suffix_number("Digit"); d >= 0 && d <= 9) return XK_0 + d;
    if (int d = suffix_number("Numpad"); d >= 0 && d <= 9) return XK_KP_0 + d;
    if (int f = suffix_number("F"); f >= 1 && f <= 35) return XK_F1 + (f - 1);
    for (const auto& [w3c, xname] : NAMED_KEYS) {
        if (w3c == name) {
            const KeySym sym = XStringToKeysym(xname);
            if (sym != NoSymbol) return sym;
        }
    }
    return std::nullopt;
}

void X11HotkeyService::install_error_trap() { X11Connection::trap_errors_after_toolkit(); }

void X11HotkeyService::init_threads() { X11Connection::trap_errors(); }

Result<std::unique_ptr<X11HotkeyService>> X11HotkeyService::open() {
    auto conn = X11Connection::open();
    if (!conn) return std::unexpected(conn.error());
    // Holding a shortcut sends presses only, not a release before each repeat.
    XkbSetDetectableAutoRepeat(conn->display(), True, nullptr);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<X11HotkeyService>(new X11HotkeyService(std::make_unique<X11Connection>(std::move(*conn))));
}

// The initializers build on each other: dpy_ is read from conn_, and numlock_ is queried through
// dpy_. Members are initialized in the order the class declares them, so that order has to stay.
X11HotkeyService::X11HotkeyService(std::unique_ptr<X11Connection> conn)
    : conn_(std::move(conn)), dpy_(conn_->display()), numlock_(numlock_mask(dpy_)) {}

// Defined here because the header only forward-declares X11Connection, and destroying the
// unique_ptr needs the complete type.
X11HotkeyService::~X11HotkeyService() = default;

int X11HotkeyService::fd() const { return ConnectionNumber(dpy_); }

// QueuedAlready looks at Xlib's queue without reading the socket, unlike XPending in take_events.
bool X11HotkeyService::has_queued_events() const { return XEventsQueued(dpy_, QueuedAlready) > 0; }

// A grab matches the exact modifier state, so a shortcut grabbed without the lock bits would not
// fire while CapsLock or NumLock is on. With NumLock at 16 the variants are 0, 2, 16 and 18;
// without a NumLock bit only the first two remain.
std::vector<unsigned> X11HotkeyService::lock_variants() const {
    const unsigned num = numlock_;
    std::vector<unsigned> v = {0, LockMask};
    if (num && num != LockMask) {
        v.push_back(num);
        v.push_back(num | LockMask);
    }
    return v;
}

// All variants are grabbed or none is kept. XGrabKey returns before the server has answered, so
// errors are collected by a sync after the whole batch; the sync before it keeps an earlier
// request's error from being blamed on these grabs.
HotkeyStatus X11HotkeyService::register_hotkey(const HotkeyCombo& combo) {
    if (std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.combo.id == combo.id; }))
        return std::unexpected(HotkeyFailure{true, fmt::format("HotKey already registered: {}", combo_text(combo))});
    const auto unknown = [&] {
        return std::unexpected(HotkeyFailure{
            false, fmt::format("Unable to register hotkey: Unknown scancode for {}", hotkey_key_name(combo.key))});
    };
    const auto sym = keysym_for_key(combo.key);
    if (!sym) return unknown();
    const KeyCode code = XKeysymToKeycode(dpy_, *sym);
    if (code == 0) return unknown();
    const Window root = DefaultRootWindow(dpy_);
    const unsigned mods = x_modifiers(combo.modifiers);
    const auto variants = lock_variants();
    (void)conn_->sync_and_take_error();
    for (unsigned v : variants) XGrabKey(dpy_, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
    const int error = conn_->sync_and_take_error();
    if (error != 0) {
        // Only our own grabs are released; the other client's stay.
        for (unsigned v : variants) XUngrabKey(dpy_, code, mods | v, root);
        (void)conn_->sync_and_take_error();
        if (error == BadAccess)
            return std::unexpected(
                HotkeyFailure{true, fmt::format("HotKey already registered: {}", combo_text(combo))});
        return std::unexpected(HotkeyFailure{
            false, fmt::format("Unable to register hotkey: XGrabKey failed for {} (X error {})",
                               hotkey_key_name(combo.key), error)});
    }
    // Reached only when the server accepted every variant, so grabs_ holds no failed attempt.
    grabs_.push_back(Grab{combo, code, mods});
    return {};
}

// The combination is found by its id, and the keycode and modifiers released are those stored when
// it was grabbed, not ones worked out again.
Status X11HotkeyService::unregister_hotkey(const HotkeyCombo& combo) {
    const auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.combo.id == combo.id; });
    if (it == grabs_.end()) return failf("HotKey not registered: {}", combo_text(combo));
    const Window root = DefaultRootWindow(dpy_);
    for (unsigned v : lock_variants()) XUngrabKey(dpy_, it->keycode, it->mods | v, root);
    (void)conn_->sync_and_take_error();
    grabs_.erase(it);
    return {};
}

// Empties the queue without blocking, since XNextEvent is called only while XPending reports an
// event. Presses and releases are both returned, in arrival order, but only presses are counted.
std::vector<HotkeyEvent> X11HotkeyService::take_events() {
    std::vector<HotkeyEvent> out;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        // The keyboard layout or modifier map changed: Xlib's cached tables are refreshed first,
        // because numlock_mask looks up the NumLock keycode through them.
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            numlock_ = numlock_mask(dpy_);
            continue;
        }
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        // Leaves only the four modifiers a shortcut can use, dropping the locks and the
        // mouse-button bits. Ctrl with NumLock on arrives as 4 | 16 = 20 and becomes 4, equal to
        // the stored mods of a Ctrl shortcut.
        const unsigned state = ev.xkey.state & ~(LockMask | numlock_) & relevant;
        for (const auto& g : grabs_) {
            if (g.keycode == ev.xkey.keycode && g.mods == state) {
                out.push_back(HotkeyEvent{g.combo.id, ev.type == KeyPress});
                if (ev.type == KeyPress) ++presses_taken_;
                break;
            }
        }
    }
    return out;
}

void bring_process_window_to_front(pid_t pid) {
    auto conn = X11Connection::open();
    if (!conn) return;
    (void)activate_window_of_process(conn->display(), static_cast<std::uint32_t>(pid));
    // Makes the server process the requests before the connection closes at the end of the scope.
    conn->sync_and_take_error();
}

}  // namespace veltrane::tray
