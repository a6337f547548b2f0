#pragma once
// The window descriptions of the settings and welcome windows (their creators are in app/windows.h).
#include "ui_kit/host.h"

namespace veltrane {

// "Veltrane Settings", 660 × 800, at least 560 × 480, centred, with the application icon.
ui::WindowDesc settings_window_desc();
// "Welcome to Veltrane", 500 × 520, not resizable, no maximise button, with the application icon.
ui::WindowDesc welcome_window_desc();

}  // namespace veltrane
