/*
 * Works out whether the desktop is dark or light from the settings block that an XSETTINGS manager
 * publishes on its window. A parser turns the raw bytes into an appearance, and a watcher finds
 * the manager through its selection, reads the block and stores the result in an atomic. The first
 * query creates the watcher and reads once on the calling thread; after that a background thread
 * alone uses the connection, and queries just load the atomic.
 */
#include "ui_kit/xsettings.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/x11.h"
#include "base/thread.h"

namespace veltrane::ui {

namespace {

// Builds the number from single bytes, so neither alignment nor the machine's own byte order
// matters: 00 00 00 05 is 5 with msb set.
std::uint32_t read32(const unsigned char* p, bool msb) {
    return msb ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
               : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint16_t read16(const unsigned char* p, bool msb) {
    return msb ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}
// Rounds up to a multiple of 4, as names and strings are padded: 13 gives 16, and 16 stays 16.
std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

SystemAppearance appearance_from_xsettings(const unsigned char* d, std::size_t n) {
    // The header takes 12 bytes: the byte order, padding, a serial and the number of settings.
    if (d == nullptr || n < 12) return SystemAppearance::NotReported;
    const bool msb = d[0] == 1;
    const std::uint32_t count = read32(d + 8, msb);
    std::size_t i = 12;
    std::optional<std::string> theme_name;
    std::optional<std::uint32_t> prefer_dark;
    // The count comes from the data, so each step checks the bounds. A block cut short ends the
    // loop, and what was found before still counts.
    for (std::uint32_t k = 0; k < count; ++k) {
        if (i + 4 > n) break;
        const unsigned type = d[i];
        const std::size_t name_len = read16(d + i + 2, msb);
        const std::size_t name_at = i + 4;
        if (name_at + pad4(name_len) + 4 > n) break;
        const std::string_view name(reinterpret_cast<const char*>(d + name_at), name_len);
        // For "Net/ThemeName", 13 bytes long, in a setting at 12: the name is at 16, padded to 32,
        // the serial follows, and the value starts at 36.
        std::size_t v = name_at + pad4(name_len) + 4;  // after the last-change serial
        if (type == 0) {  // integer
            if (v + 4 > n) break;
            if (name == "Gtk/ApplicationPreferDarkTheme") prefer_dark = read32(d + v, msb);
            v += 4;
        } else if (type == 1) {  // string
            if (v + 4 > n) break;
            const std::size_t len = read32(d + v, msb);
            // Comparing len with n first keeps the sum after it from wrapping where size_t has 32
            // bits.
            if (len > n || v + 4 + len > n) break;
            if (name == "Net/ThemeName") theme_name = std::string(reinterpret_cast<const char*>(d + v + 4), len);
            v += 4 + pad4(len);
        } else if (type == 2) {  // colour
            v += 8;
        } else {
            // The size of an unknown type is unknown too, so the next setting can't be found.
            break;
        }
        i = v;
    }
    // A set dark preference wins, then the theme's name decides, and a preference of 0 means light
    // only without a name. So 0 with a theme called "Some-Dark" is still dark.
    if (prefer_dark && *prefer_dark != 0) return SystemAppearance::Dark;
    if (theme_name && !theme_name->empty())
        return ascii_lower(*theme_name).find("dark") != std::string::npos ? SystemAppearance::Dark
                                                                          : SystemAppearance::Light;
    if (prefer_dark) return SystemAppearance::Light;
    return SystemAppearance::NotReported;
}

namespace {

// Follows the settings manager of the default screen on a connection of its own.
class Watcher {
public:
    Watcher() {
        auto conn = X11Connection::open();  // its errors are recorded, never fatal
        if (!conn) return;
        conn_ = std::move(*conn);
        dpy_ = conn_.display();
        const std::string sel = "_XSETTINGS_S" + std::to_string(DefaultScreen(dpy_));
        selection_ = XInternAtom(dpy_, sel.c_str(), False);
        settings_ = XInternAtom(dpy_, "_XSETTINGS_SETTINGS", False);
        manager_ = XInternAtom(dpy_, "MANAGER", False);
        // A new manager announces itself with a message to the root under this mask. Selecting it
        // before attach leaves no gap in which one could start unnoticed.
        XSelectInput(dpy_, DefaultRootWindow(dpy_), StructureNotifyMask);
        attach();
        if (Host* h = current_host()) repaint_ = h->repaint_handle();
        start_detached("xsettings", [this] { run(); });
    }

    SystemAppearance value() const { return static_cast<SystemAppearance>(value_.load()); }

private:
    void attach() {
        // With the server grabbed, the owner can't go away between being looked up and being
        // watched.
        XGrabServer(dpy_);
        owner_ = XGetSelectionOwner(dpy_, selection_);
        if (owner_ != None) XSelectInput(dpy_, owner_, PropertyChangeMask | StructureNotifyMask);
        XUngrabServer(dpy_);
        XSync(dpy_, False);
        // Read after the events are selected, so a later change is sure to be announced.
        read();
    }

    void read() {
        SystemAppearance a = SystemAppearance::NotReported;
        if (owner_ != None) {
            if (auto p = read_property(dpy_, owner_, settings_)) a = appearance_from_xsettings(p->data.data(), p->data.size());
        }
        const int old = value_.exchange(static_cast<int>(a));
        // A frame is asked for only when the appearance differs, not on every settings change.
        if (old != static_cast<int>(a)) repaint_.request();
    }

    void run() {
        for (;;) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            // Managers of other selections send the same message; the second value names the
            // selection.
            if (ev.type == ClientMessage && ev.xclient.message_type == manager_ &&
                static_cast<Atom>(ev.xclient.data.l[1]) == selection_) {
                attach();
            } else if (ev.type == PropertyNotify && ev.xproperty.window == owner_ && ev.xproperty.atom == settings_) {
                read();
            } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == owner_) {
                owner_ = None;
                attach();
            }
        }
    }

    X11Connection conn_;
    Display* dpy_ = nullptr;
    Atom selection_ = None, settings_ = None, manager_ = None;
    Window owner_ = None;
    // Written by the watching thread and read by callers on theirs.
    std::atomic<int> value_{static_cast<int>(SystemAppearance::NotReported)};
    RepaintHandle repaint_;
};

}  // namespace

SystemAppearance xsettings_appearance() {
    static Watcher* w = new Watcher();  // lives with its thread until the process ends
    return w->value();
}

}  // namespace veltrane::ui
