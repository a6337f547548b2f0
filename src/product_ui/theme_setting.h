#pragma once
// The theme a window starts with: VELTRANE_THEME when set (and UTF-8), else the settings'
// `appearance.theme`, read only then (the system's appearance when neither decides), by the rule
// of ui::theme_choice.
#include "ui_kit/theme.h"

namespace veltrane::ui {

ThemeChoice chosen_theme();

}  // namespace veltrane::ui
