#pragma once
// The window processes of `veltrane`: the window each flag opens, the window table, the launchers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/flags.h"
#include "capture/capture.h"
#include "ui_kit/host.h"

namespace veltrane {

// What a window process asks of its one window, as the window table gives it: the host's window
// options, with the application icon named instead of drawn (the icon is drawn only for a window
// that opens, by window_options).
struct WindowDescription : ui::WindowDesc {
    bool app_icon = false;  // the 64 x 64 application icon as the window icon
};

// The host's options for the description: its fields, the icon drawn.
ui::WindowDesc window_options(const WindowDescription& description);

WindowDescription settings_window_description();
WindowDescription history_window_description();
WindowDescription welcome_window_description();
WindowDescription delay_window_description();
WindowDescription standby_overlay_description();
WindowDescription capture_overlay_description(const CaptureResult& capture);

// `image`: the picture's pixel size, nothing when its header cannot be read. `screen`: the main
// display in points; `scale`: its pixels per point (at least 0.5): a picture opens at its pixel size.
ui::Vec2 pin_window_size(std::optional<PixelSize> image, SizeF screen,
                         float scale);
WindowDescription pin_window_description(std::optional<PixelSize> image,
                                         SizeF screen, float scale);
// The preview height p (clamped to 60 ... 200) decides the height, the screen the bottom-right spot.
WindowDescription thumbnail_window_description(std::optional<PixelSize> image,
                                               SizeF screen);

// The launchers: each opens its window and returns when it has closed, with the window's status
// (non-zero when it could not open).
int run_welcome_window();
int run_delay_window();
int run_capture_overlay(bool standby);

// A window process's whole work, for arguments that ask_for_window; returns the exit status: 0,
// or 1 when the window could not open (no X server, no OpenGL 3).
// The program runs it from the module "veltrane-windows".
int run_window_process(const std::vector<std::string>& args);

}  // namespace veltrane
