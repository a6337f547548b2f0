/*
 * Turns a window process's arguments into one open window and the process's exit status. The
 * launcher chosen by the flag builds a plain description of the window, and `run` converts it to
 * the host's options and passes it on with a callback that creates the content. Building a
 * description opens nothing: sizes and positions are worked out from the picture, screen and scale
 * handed in. Work that depends on the window's lifetime sits in the launchers: the capture is
 * taken before its overlay opens, and the welcome window's request is read after it has closed.
 */
#include "app/entry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "app/crash.h"
#include "launch/launch.h"
#include "app/windows.h"
#include "base/process.h"
#include "icon/icon.h"
#include "image/codec.h"

namespace veltrane {

namespace {

// Used when the picture's size cannot be read. It lies inside the 60 to 200 clamp, so such a
// thumbnail window comes out 150 + 56 = 206 high.
constexpr float kDefaultPreviewHeight = 150;

using ImageSize = std::optional<PixelSize>;

ImageSize picture_size(const std::string& png_path) { return read_png_size(png_path); }

// The main display's size in points.
SizeF main_display_points() {
    // A display of 2880 x 1800 pixels at 2 pixels per point gives 1440 x 900.
    const SizeF px = main_display_size_hint();
    const float s = ui::pixels_per_point();
    return {px.width / s, px.height / s};
}

// The window's status: non-zero when it could not open (no X server, no OpenGL 3).
int run(const WindowDescription& description, const ui::AppCreator& creator) {
    return ui::run_window(window_options(description), creator);
}

}  // namespace

ui::WindowDesc window_options(const WindowDescription& d) {
    // Copies only the host's part of the description; `app_icon` is left behind and acted on
    // below.
    ui::WindowDesc o = d;
    if (d.app_icon) {
        // A failed icon is not an error: the window still opens, with whatever icon the
        // description carried.
        if (auto icon = app_icon_rgba(WINDOW_ICON_SIZE)) o.icon = std::move(*icon);
    }
    return o;
}

namespace {

// A window of its own: titled, centred, with the application icon.
WindowDescription app_window(std::string title, std::string app_name, ui::Vec2 size) {
    WindowDescription d;
    d.title = std::move(title);
    d.app_name = std::move(app_name);
    d.inner_size = size;
    d.app_icon = true;
    d.centred = true;
    return d;
}

// A bare window above the others on every desktop, outside the taskbar (the overlay, the pin,
// the thumbnail).
WindowDescription floating_window(std::string title, std::string app_name) {
    WindowDescription d;
    d.title = std::move(title);
    d.app_name = std::move(app_name);
    d.decorations = false;
    d.taskbar = false;
    d.always_on_top = true;
    d.sticky = true;
    return d;
}

WindowDescription overlay_base() {
    WindowDescription d = floating_window("Veltrane", "Veltrane");
    d.resizable = false;
    // The X window manager leaves such a window alone, so it neither frames it nor moves it from
    // the position asked for.
    d.override_redirect = true;
    return d;
}

}  // namespace

WindowDescription settings_window_description() {
    WindowDescription d = app_window("Veltrane Settings", "Veltrane Settings", {660, 800});
    d.min_size = ui::Vec2{560, 480};
    return d;
}

WindowDescription history_window_description() {
    WindowDescription d = app_window("Recent screenshots \u2014 Veltrane", "Veltrane History", {940, 680});
    d.min_size = ui::Vec2{480, 360};
    return d;
}

WindowDescription welcome_window_description() {
    WindowDescription d = app_window("Welcome to Veltrane", "Veltrane Welcome", {500, 520});
    d.resizable = false;
    d.maximise_button = false;
    return d;
}

WindowDescription delay_window_description() {
    WindowDescription d = app_window("Take screenshot in\u2026 \u2014 Veltrane", "Veltrane Delay", {400, 236});
    d.resizable = false;
    d.always_on_top = true;
    // The sizes the delay window draws (src/settings/ui/delay_window.cpp): none of the others is baked.
    using ui::FontFamily;
    d.fonts = {{{FontFamily::Regular, 13.5f}, {FontFamily::Medium, 13.0f}, {FontFamily::Regular, 11.5f},
                {FontFamily::Regular, 12.5f}, {FontFamily::Medium, 16.0f}, {FontFamily::SemiBold, 16.0f}}};
    return d;
}

WindowDescription standby_overlay_description() {
    WindowDescription d = overlay_base();
    d.inner_size = {16, 16};
    // Far to the left of and above the main display, so the waiting overlay is open but out of
    // sight.
    d.position = ui::Vec2{-30000, -30000};
    d.takes_focus = false;
    return d;
}

WindowDescription capture_overlay_description(const CaptureResult& capture) {
    WindowDescription d = overlay_base();
    // A scale of zero or less counts as 1, which keeps the divisions valid.
    const float s = capture.scale > 0 ? capture.scale : 1.0f;
    d.inner_size = {float(capture.image.width) / s, float(capture.image.height) / s};
    // The capture is of the main display: its origin is the main monitor's, from which the host
    // counts positions.
    d.position = ui::Vec2{0, 0};
    return d;
}

ui::Vec2 pin_window_size(ImageSize image, SizeF screen, float scale) {
    // The floor keeps a zero or tiny scale from blowing up the size.
    const float s = std::max(scale, 0.5f);
    float w = 400, h = 300;  // an unreadable picture: the default size, no scale applied
    if (image) {
        w = float(image->width) / s;
        h = float(image->height) / s;
    }
    // Shrinks to 70% of the screen on the tighter side, never enlarges. On a 1440 x 900 screen, a
    // 2880 x 1800 picture at scale 2 is 1440 x 900 points, k is 0.7 and the window is 1008 x 630.
    const float k = std::min({1.0f, 0.7f * screen.width / w, 0.7f * screen.height / h});
    // Each side has its own floor, so a very thin picture's window loses the picture's
    // proportions: 1008 x 10 becomes 1008 x 40.
    return {std::max(k * w, 40.0f), std::max(k * h, 40.0f)};
}

WindowDescription pin_window_description(ImageSize image, SizeF screen, float scale) {
    WindowDescription d = floating_window("Veltrane Pin", "Veltrane Pin");
    d.inner_size = pin_window_size(image, screen, scale);
    d.centred = true;
    return d;
}

WindowDescription thumbnail_window_description(ImageSize image, SizeF screen) {
    // The picture's height at a width of 240; read_png_size never gives a side of 0.
    float p = image ? float(image->height) * 240.0f / float(image->width) : kDefaultPreviewHeight;
    // A 1920 x 1080 picture gives 135 and stays; a 1000 x 3000 one gives 720 and is cut to 200.
    p = std::clamp(p, 60.0f, 200.0f);
    const float height = p + 16 + 40;
    WindowDescription d = floating_window("Veltrane", "Veltrane Thumbnail");
    d.inner_size = {256, height};
    // Leaves 16 points free at the right and 64 at the bottom: with p = 135 the height is 191, and
    // on a 1440 x 900 screen the corner is at (1168, 645).
    d.position = ui::Vec2{screen.width - 256 - 16, screen.height - height - 64};
    d.resizable = false;
    d.takes_focus = false;
    d.transparent = true;
    return d;
}

int run_welcome_window() {
    // Shared with the window's content, so the flag can still be read here after the window and
    // its content are gone.
    auto try_it = std::make_shared<std::atomic<bool>>(false);
    const int status = run(welcome_window_description(), [try_it](ui::CreationContext& ctx) { return create_welcome_window(ctx, try_it); });
    // Reached only once the window has closed. The pause comes before the new process starts, so
    // its capture happens at least 250 ms after that.
    if (try_it->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        spawn_self_with_flag("--capture");
    }
    return status;
}

int run_delay_window() {
    return run(delay_window_description(), [](ui::CreationContext& ctx) { return create_delay_window(ctx); });
}

int run_capture_overlay(bool standby) {
    if (standby) {
        return run(standby_overlay_description(), [](ui::CreationContext& ctx) {
            return create_overlay_window(ctx, create_standby_overlay(ctx));
        });
    }
    // Taken before the window opens, so the overlay cannot appear in its own picture.
    auto capture = capture_main_display();
    if (!capture) panic("could not capture the screen: " + capture.error().full());
    // The overlay covers the display in points over the picture at its full pixel size.
    capture->scale = ui::pixels_per_point();
    // Needs the scale set above, and must come before the move below empties the capture.
    const WindowDescription description = capture_overlay_description(*capture);
    // The callback moves the picture out through this pointer, so it can serve one call only; a
    // second would find the capture already emptied.
    auto shared = std::make_shared<CaptureResult>(std::move(*capture));
    return run(description, [shared](ui::CreationContext& ctx) {
        return create_overlay_window(ctx, create_capture_overlay(ctx, std::move(*shared)));
    });
}

int run_window_process(const std::vector<std::string>& args) {
    // The order of the tests decides when several flags are present: --settings wins over --pin.
    if (has_flag(args, "--settings"))
        return run(settings_window_description(), [](ui::CreationContext& ctx) { return create_settings_window(ctx); });
    if (auto png = flag_value("--pin")) {
        // An unreadable picture does not stop the window: its size is then empty and the default
        // size applies.
        return run(pin_window_description(picture_size(*png), main_display_points(), ui::pixels_per_point()),
                   [png = *png](ui::CreationContext& ctx) { return create_pin_window(ctx, png); });
    }
    if (auto png = flag_value("--thumb")) {
        return run(thumbnail_window_description(picture_size(*png), main_display_points()),
                   [png = *png](ui::CreationContext& ctx) { return create_thumbnail_window(ctx, png); });
    }
    if (has_flag(args, "--welcome")) return run_welcome_window();
    if (has_flag(args, "--history"))
        return run(history_window_description(), [](ui::CreationContext& ctx) { return create_history_window(ctx); });
    if (has_flag(args, "--delay")) return run_delay_window();
    // With both flags present, standby wins and no capture is taken here.
    if (has_flag(args, "--standby") || has_flag(args, "--capture")) return run_capture_overlay(has_flag(args, "--standby"));
    // No window flag: nothing opens, and that counts as success.
    return 0;
}

}  // namespace veltrane
