#pragma once
// Finding on-screen windows and monitors by what a user or an assistant calls them.
//
// `capture_window_by_title(text)` is the search of `veltrane-mcp`'s "take_screenshot" and of
// `veltrane-cli capture --window`: the front-most usable window whose title, or else whose
// application name, contains the text, compared in Unicode lower case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "image/image.h"

namespace veltrane {

// One entry of the visible window list.
struct ListedWindow {
    std::uint64_t id = 0;
    std::optional<std::string> title;  // absent when the window has no name at all
    std::optional<std::string> app;    // application name; absent when it cannot be read
    PixelSize size;
    bool minimised = false;
};

struct MonitorInfo {
    std::string name;
    std::uint64_t index = 0;
    ScreenRect bounds;  // in root pixels
    float scale = 1.0f;
    bool is_main = false;
};

// What the screen tools read of the display server; tests give lists of their own.
class Screen {
public:
    virtual ~Screen() = default;
    // Named, viewable top-level windows, front-most first. Never fails: empty without a list.
    virtual std::vector<ListedWindow> visible_windows() = 0;
    // The window's own pixels.
    virtual Result<Image> capture_window(std::uint64_t id) = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
    // A rectangle of the whole screen, in root coordinates.
    virtual Result<Image> capture_monitor_area(const MonitorInfo& monitor) = 0;
    virtual Result<Image> capture_main_display() = 0;
};

// The X11 display of this session, or the source a test put in its place.
Screen& default_screen();
// Replaces the default source until called again with nullptr (tests).
void set_screen(Screen* source);

inline constexpr std::uint32_t MIN_WINDOW_WIDTH = 51;

// The ids ordered front-most first by one snapshot of the stacking order (front-most first);
// ids missing from the snapshot count as the back-most. Ties keep their order.
std::vector<std::uint64_t> sort_windows_front_first(std::vector<std::uint64_t> ids,
                                                    const std::vector<std::uint64_t>& stacking);

// "app — title" of each usable, titled window, front-most first.
std::vector<std::string> list_visible_windows(Screen& source);

// The front-most usable window whose title (or else application name) contains the text in
// Unicode lower case; the text is used as given, without trimming.
Result<Image> capture_window_by_title(Screen& source, std::string_view text);
Result<Image> capture_window_by_title(std::string_view text);

// The monitor at `index` of the monitor list.
Result<Image> capture_monitor(Screen& source, std::uint64_t index);

// Full Unicode lower case (a final sigma included).
std::string unicode_lower(std::string_view text);

}  // namespace veltrane
