#pragma once
// The process entry of `veltrane`: the flag table, the window each flag opens, the launchers.
//
// Flags are compared byte for byte with every argument (the program path included) and tested in
// this order; the first present decides: --settings, --pin PATH, --thumb PATH, --hold-clipboard,
// --http-request, --welcome, --history, --delay, --standby / --capture; with none the process is
// the tray. --pin and --thumb count only with an argument after them; --hold-clipboard and
// --http-request serve only a piped standard input.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "ui_kit/host.h"

namespace veltrane {

// True when some argument equals the flag exactly.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The argument after the first one equal to the flag (possibly empty); nothing when the flag is
// absent or last. The first form reads the process's arguments afresh (/proc/self/cmdline).
std::optional<std::string> flag_value(std::string_view flag);
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag);

// What a window process asks of its one window, as the window table gives it.
struct WindowDescription {
    std::string title;
    std::string app_name;
    ui::Vec2 inner_size;
    std::optional<ui::Vec2> min_size;
    std::optional<ui::Vec2> position;  // outer, from the main monitor's top-left
    bool app_icon = false;             // the 64 x 64 application icon as the window icon
    bool centred = false;
    bool resizable = true;
    bool decorations = true;
    bool takes_focus = true;
    bool taskbar = true;
    bool always_on_top = false;
    bool sticky = false;               // on every desktop (the pin, the thumbnail, the overlay)
    bool maximise_button = true;
    bool override_redirect = false;    // the capture overlay
    bool operator==(const WindowDescription&) const = default;
};

// The host's options for the description: the host's defaults with its fields, the icon drawn.
ui::WindowDesc window_options(const WindowDescription& description);

WindowDescription settings_window_description();
WindowDescription history_window_description();
WindowDescription welcome_window_description();
WindowDescription delay_window_description();
WindowDescription standby_overlay_description();
WindowDescription capture_overlay_description(const CaptureResult& capture);

// `image`: the picture's pixel size, nothing when its header cannot be read. `screen`: the main
// display in points; `scale`: its pixels per point (at least 0.5; 1 on X11).
ui::Vec2 pin_window_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> image, std::pair<float, float> screen,
                         float scale);
WindowDescription pin_window_description(std::optional<std::pair<std::uint32_t, std::uint32_t>> image,
                                         std::pair<float, float> screen, float scale);
// The preview height p (clamped to 60 ... 200) decides the height, the screen the bottom-right spot.
WindowDescription thumbnail_window_description(std::optional<std::pair<std::uint32_t, std::uint32_t>> image,
                                               std::pair<float, float> screen);

// The launchers: each opens its window and returns when it has closed.
void run_welcome_window();
void run_delay_window();
void run_capture_overlay(bool standby);

// The whole process entry; returns the exit status.
int veltrane_main(int argc, char** argv);

}  // namespace veltrane
