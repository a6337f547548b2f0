#pragma once
// Global hot keys over X11: each combination is a passive key grab on the root window, made for
// the four NumLock/CapsLock variants; Cmd is Super (Mod4) and Option is Alt (Mod1). A grab that
// another client holds answers BadAccess, which is what "taken" means.
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "config/hotkey.h"
#include "tray/tray.h"

typedef struct _XDisplay Display;

namespace veltrane {
class X11Connection;
}

namespace veltrane::tray {

// The X keysym of a key number of the W3C list; nullopt for keys the keyboard layer has no name for.
std::optional<unsigned long> keysym_for_key(std::uint32_t key);

class X11HotkeyService final : public HotkeyService {
public:
    // Opens a connection of its own to DISPLAY; its errors are recorded for it (X11Connection).
    static Result<std::unique_ptr<X11HotkeyService>> open();
    ~X11HotkeyService() override;

    HotkeyStatus register_hotkey(const HotkeyCombo& combo) override;
    Status unregister_hotkey(const HotkeyCombo& combo) override;
    std::vector<HotkeyEvent> take_events() override;

    // The connection's descriptor, readable when key events may have arrived.
    int fd() const;
    // Events already read from the connection and waiting in its queue.
    bool has_queued_events() const;
    // Presses of registered shortcuts handed out by take_events so far.
    std::size_t presses_taken() const { return presses_taken_; }
    // XInitThreads and the error trap, before any other connection (the toolkit's) is opened.
    static void init_threads();
    Display* display() const { return dpy_; }

    // After the toolkit has installed its own X error handler: ours goes back in front, so this
    // connection's BadAccess is seen here and every other display's errors go on to the toolkit.
    static void install_error_trap();

private:
    explicit X11HotkeyService(std::unique_ptr<X11Connection> conn);
    struct Grab {
        HotkeyCombo combo;
        unsigned keycode;
        unsigned mods;
    };
    std::vector<unsigned> lock_variants() const;
    std::unique_ptr<X11Connection> conn_;
    Display* dpy_ = nullptr;
    unsigned numlock_ = 0;
    std::vector<Grab> grabs_;
    std::size_t presses_taken_ = 0;
};

// Brings the window of process `pid` to the front (platform/x11.h: activate_window_of_process)
// on a connection of its own; nothing when there is no such window.
void bring_process_window_to_front(pid_t pid);

}  // namespace veltrane::tray
