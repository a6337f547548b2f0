#pragma once
// The stand-in of a window whose library is not part of the build yet: the window's description
// with an empty body in the theme's colours. Escape closes it.
#include <memory>

#include "ui_kit/host.h"

namespace veltrane {

// Applies the common window style first, as every window creator does.
std::unique_ptr<ui::App> placeholder_window(ui::CreationContext& ctx);

}  // namespace veltrane
