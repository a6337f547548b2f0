/*
 * Connects the overlay's state to the real clipboard, process and clock services, and holds the
 * small calculations on that state: the pixel scale, the pixel under a point and the moment a
 * window may be placed.
 */
#include "overlay/overlay.h"

#include <cmath>
#include <filesystem>

#include "base/numeric.h"
#include "launch/launch.h"
#include "overlay/picker.h"
#include "platform/clipboard.h"

namespace veltrane {

OverlayServices OverlayServices::real() {
    OverlayServices s;
    s.set_clipboard_text = [](std::string text) { return clipboard_set_text(std::move(text)); };
    s.set_clipboard_png = [](std::string png) { return clipboard_set_png(std::move(png)); };
    s.spawn_self = [](const std::string& flag, const std::string& path) {
        // An empty path becomes no path at all, so a flag can be passed alone.
        spawn_self_with_flag(flag, path.empty() ? std::nullopt : std::optional<std::string>(path));  // "--settings"
    };
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.spawn_window_list = [](std::shared_ptr<WindowList> list, ScreenPoint display, float scale) {
        veltrane::spawn_window_list(std::move(list), display, scale);
    };
    return s;
}

float OverlayApp::pixels_per_point() const {
    // Without an image there is no scale to give, so the process ends here rather than reading an
    // empty optional.
    if (!screenshot) panic_no_screenshot();
    return static_cast<float>(screenshot->width) / std::max(screen_rect.width(), 1.0f);
}

std::unique_ptr<OverlayApp> new_overlay_app(std::shared_ptr<std::atomic<bool>> capture_flag,
                                            OverlayServices services) {
    auto app = std::make_unique<OverlayApp>();
    app->services = std::move(services);
    app->capture_requested = std::move(capture_flag);
    app->recent_colours = read_recent_colours(colours_file_path());
    return app;
}

std::optional<std::array<std::uint8_t, 4>> pixel_at_pointer(const OverlayApp& app, Pt p) {
    if (!app.screenshot) panic_no_screenshot();
    const Image& img = *app.screenshot;
    double s = app.pixels_per_point();
    // With 2880 pixels over 1440 points the scale is 2, so a point 10.5 to the right of the
    // content's left edge reads column 21.
    std::int64_t x = to_i64((p.x - app.screen_rect.min.x) * s), y = to_i64((p.y - app.screen_rect.min.y) * s);
    // Checked while still signed and 64 bits wide; narrowing first would turn a negative position
    // into a large column or row.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return std::nullopt;
    const std::uint8_t* px = img.pixel(std::uint32_t(x), std::uint32_t(y));
    return std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]};
}

bool placement_due(const Rect& screen_rect, const Rect& target, double now, double deadline) {
    // A width of 1439 against 1440 passes; a difference of exactly 2 does not. Both axes must fit,
    // and the position is not compared.
    const bool sized = std::abs(screen_rect.width() - target.width()) < 2 && std::abs(screen_rect.height() - target.height()) < 2;
    return sized || now >= deadline;
}

void panic_no_screenshot() { panic("no screenshot yet"); }

}  // namespace veltrane
