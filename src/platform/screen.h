#pragma once
// Monitors, on-screen windows and screen pixels, behind one interface so that tests can inject
// lists of their own.
//
// Reusable pieces:
// - The MCP server ("list_monitors", "list_windows", capture of a monitor or of a window found by
//   title) and the command-line tool: open_x11_screen(), then monitors(), windows(),
//   capture_area() with a Monitor's rectangle, capture_window() with a WindowInfo's id.
// - The capture editor's window list: windows() gives the ids front-most first, and
//   capture/capture.h's next_pickable_window() filters them.
// Coordinates are root-window pixels. The windows draw in points, platform/x11.h's desktop_scale()
// pixels each (GDK_SCALE, else Xft.dpi ÷ 96; at least 0.5).
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "image/image.h"

namespace veltrane {

// An XRandR monitor.
struct Monitor {
    std::string name;  // the RandR monitor name, e.g. "HDMI-1" ("screen" under Xvfb)
    ScreenRect bounds;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// The main display: the primary monitor, else the first. nullptr for an empty list.
const Monitor* main_monitor(const std::vector<Monitor>& monitors);

using WindowId = std::uint64_t;

// A top-level window as the window manager lists it (or a child of the root without one).
struct WindowInfo {
    WindowId id = 0;
    std::optional<std::uint32_t> pid;        // _NET_WM_PID
    std::optional<std::string> name;         // _NET_WM_NAME / WM_NAME, UTF-8
    std::optional<std::string> class_name;   // the class of WM_CLASS
    ScreenRect bounds;                       // in root coordinates
    // The window as the user sees it, in root coordinates: under a window manager that frames
    // windows, the frame holding it (title bar and borders); none when the window has no frame.
    std::optional<ScreenRect> frame;
    bool viewable = false;                   // mapped, and all its ancestors too
    bool operator==(const WindowInfo&) const = default;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The active monitors in the server's order. Error: "XRRGetMonitors failed: ...".
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // The top-level windows, front-most first (desktop windows and input-only windows left out).
    virtual Result<std::vector<WindowInfo>> windows() = 0;
    // A fresh look at one window; nullopt when it no longer exists.
    virtual std::optional<WindowInfo> window(WindowId id) = 0;
    // RGBA pixels (alpha 255) of a rectangle of the screen, clipped to the screen.
    virtual Result<Image> capture_area(const ScreenRect& rect) = 0;
    // RGBA pixels of a window's own drawable (the part that lies on the screen).
    virtual Result<Image> capture_window(WindowId id) = 0;
};

// The X server named by DISPLAY. With allow_shm false every capture uses plain XGetImage (it
// does anyway when the server has no MIT-SHM or refuses the shared segment).
Result<std::unique_ptr<ScreenSource>> open_x11_screen(bool allow_shm = true);

// The process's own X connection for repeated captures, kept open (with its shared-memory
// segment, so that a second capture of a large screen costs a fraction of the first) and locked
// while the returned handle lives. Reopened when DISPLAY changes or the server went away. A server
// that goes away during a call does not end the process: the call fails with "lost the connection
// to the X server ..." and the next lock connects again.
class SharedScreen {
public:
    SharedScreen(std::unique_lock<std::mutex> lock, ScreenSource* screen);
    ScreenSource& operator*() const { return *screen_; }
    ScreenSource* operator->() const { return screen_; }

private:
    std::unique_lock<std::mutex> lock_;
    ScreenSource* screen_;
};
Result<SharedScreen> lock_shared_x11_screen();

// Converts rows of 32-bit little-endian B,G,R,X pixels into tightly packed R,G,B,255 rows.
void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::uint32_t width,
                  std::uint32_t height);

}  // namespace veltrane
