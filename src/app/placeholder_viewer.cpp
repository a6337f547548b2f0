// Stand-ins for veltrane_viewer_ui while it is not part of the build.
#include "app/placeholder.h"
#include "app/windows.h"

namespace veltrane {

std::unique_ptr<ui::App> create_history_window(ui::CreationContext& ctx) { return placeholder_window(ctx); }
std::unique_ptr<ui::App> create_pin_window(ui::CreationContext& ctx, const std::string&) {
    return placeholder_window(ctx);
}
std::unique_ptr<ui::App> create_thumbnail_window(ui::CreationContext& ctx, const std::string&) {
    return placeholder_window(ctx);
}

}  // namespace veltrane
