#include "overlay/actions.h"

#include <chrono>

#include "capture/history.h"
#include "capture/screenshot.h"
#include "config/config.h"
#include "image/codec.h"
#include "overlay/final_image.h"
#include "overlay/overlay.h"

namespace veltrane {

std::optional<std::filesystem::path> spawn_thumbnail(OverlayApp& app, const std::string& png) {
    auto path = history_add_png(png, std::chrono::system_clock::now());
    if (!path) return std::nullopt;
    auto config = load_config();
    if (!config || config->upload.thumbnail) {
        if (app.services.spawn_self) app.services.spawn_self("--thumb", path->string());
    }
    return *path;
}

namespace {

void copy_or_save(OverlayApp& app, WindowControl& window, bool save) {
    // Nothing to copy: the overlay stays as it is.
    if (!selection_pixels(app)) return;
    // The overlay leaves the screen first; a large picture takes a while to compose and encode.
    if (window.hide) window.hide();
    auto image = compose_background(app);
    if (!image) {
        if (window.show) window.show();
        return;
    }
    if (save) (void)save_screenshot_copy(*image);
    auto png = encode_png(*image);
    if (png) {
        if (app.services.set_clipboard_png) (void)app.services.set_clipboard_png(*png);
        spawn_thumbnail(app, *png);
    }
    if (window.close) window.close();
}

}  // namespace

void run_action(OverlayApp& app, WindowControl& window) {
    OverlayAction action = app.editor.action;
    app.editor.action = OverlayAction::None;
    switch (action) {
    case OverlayAction::Copy: copy_or_save(app, window, false); break;
    case OverlayAction::Save: copy_or_save(app, window, true); break;
    case OverlayAction::Cancel:
        if (window.close) window.close();
        break;
    default: break;
    }
}

}  // namespace veltrane
