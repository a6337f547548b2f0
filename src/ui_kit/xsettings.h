#pragma once
// The desktop's appearance as its XSETTINGS manager reports it, watched on a connection of its own.
#include "ui_kit/theme.h"

namespace veltrane::ui {

// The last appearance seen. The first call reads it and starts a thread that follows changes of
// the manager's settings and asks the current window for a frame when they change.
SystemAppearance xsettings_appearance();

}  // namespace veltrane::ui
