// Stand-in for veltrane_delay_ui while it is not part of the build.
#include "app/placeholder.h"
#include "app/windows.h"

namespace veltrane {

std::unique_ptr<ui::App> create_delay_window(ui::CreationContext& ctx) { return placeholder_window(ctx); }

}  // namespace veltrane
