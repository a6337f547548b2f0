// Stand-ins for veltrane_settings_ui while it is not part of the build.
#include "app/placeholder.h"
#include "app/windows.h"

namespace veltrane {

std::unique_ptr<ui::App> create_settings_window(ui::CreationContext& ctx) { return placeholder_window(ctx); }
std::unique_ptr<ui::App> create_welcome_window(ui::CreationContext& ctx, std::shared_ptr<std::atomic<bool>>) {
    return placeholder_window(ctx);
}

}  // namespace veltrane
