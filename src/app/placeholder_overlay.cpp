// Stand-ins for veltrane_overlay_ui while it is not part of the build. The standby stand-in keeps
// the protocol: a "capture" line ends its one capture (the window closes, the tray starts the
// next), the end of its input ends the process with status 0.
#include <atomic>
#include <memory>

#include "app/launch.h"
#include "app/placeholder.h"
#include "app/windows.h"

namespace veltrane {

namespace {

class StandbyPlaceholder final : public ui::App {
public:
    explicit StandbyPlaceholder(std::shared_ptr<std::atomic<bool>> capture) : capture_(std::move(capture)) {}
    void frame(ui::Frame& frame) override {
        if (capture_->load()) frame.close();
    }

private:
    std::shared_ptr<std::atomic<bool>> capture_;
};

}  // namespace

std::unique_ptr<ui::App> create_standby_overlay(ui::CreationContext& ctx) {
    auto capture = std::make_shared<std::atomic<bool>>(false);
    start_standby_listener(capture, [repaint = ctx.host.repaint_handle()] { repaint.request(); });
    return std::make_unique<StandbyPlaceholder>(capture);
}

std::unique_ptr<ui::App> create_capture_overlay(ui::CreationContext& ctx, CaptureResult) {
    return placeholder_window(ctx);
}

std::unique_ptr<ui::App> create_overlay_window(ui::CreationContext&, std::unique_ptr<ui::App> overlay) {
    return overlay;
}

}  // namespace veltrane
