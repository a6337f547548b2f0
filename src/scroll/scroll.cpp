/*
 * Checks that a screen region lies on one active monitor, then takes a single picture of it and
 * decides whether that picture may be returned. Monitor queries and pixel capture go through the
 * two callbacks of a ScrollBackend, so the same check and decision run on a caller's ScreenSource
 * or on a connection opened just for the call.
 */
#include "scroll/scroll.h"

#include <fmt/format.h>

namespace veltrane {

Result<ScrollDisplay> check_scroll_region(const ScreenRect& region,
                                          const std::function<Result<std::vector<ScrollDisplay>>()>& displays) {
    if (region.width < SCROLL_MIN_WIDTH || region.height < SCROLL_MIN_HEIGHT) return fail(kScrollTooSmall);

    auto list = displays();
    if (!list) return std::unexpected(list.error());
    // The monitor is chosen by the point one pixel inside the region's corner. With monitors at x
    // 0 and 1920, each 1920 wide, a region at x 1919 probes 1920 and picks the second; rx is then
    // -1 and the region is rejected as outside. The 64-bit sums keep x plus width from wrapping.
    const std::int64_t px = std::int64_t(region.x) + 1;
    const std::int64_t py = std::int64_t(region.y) + 1;
    const ScrollDisplay* found = nullptr;
    for (const auto& d : *list) {
        if (px >= d.x && px < std::int64_t(d.x) + d.width && py >= d.y && py < std::int64_t(d.y) + d.height) {
            found = &d;
            break;
        }
    }
    if (!found) return fail("Monitor not found");
    if (!found->active) return fail("Monitor is not active");

    const std::int64_t rx = std::int64_t(region.x) - found->x;
    const std::int64_t ry = std::int64_t(region.y) - found->y;
    const bool outside = rx < 0 || ry < 0 || rx + region.width > found->width || ry + region.height > found->height;
    if (outside)
        return failf("Region ({}, {}, {}, {}) is outside monitor bounds ({}, {}, {}, {})", rx, ry, region.width,
                     region.height, found->x, found->y, found->width, found->height);
    return *found;
}

Result<Image> scroll_capture(const ScreenRect& region, const std::atomic<bool>& stop, const ScrollBackend& backend) {
    auto display = check_scroll_region(region, backend.displays);
    if (!display) return std::unexpected(display.error());
    auto image = backend.capture_area(region);
    if (!image) return std::unexpected(image.error());
    // The stop flag is read only after the capture, so a stop set earlier still yields the image,
    // however short it is.
    if (image->height >= SCROLL_DONE_HEIGHT || stop.load()) return image;
    return fail(kScrollNotAvailable);
}

// The callbacks keep a reference to the screen, which must outlive the returned backend.
ScrollBackend screen_scroll_backend(ScreenSource& screen) {
    ScrollBackend backend;
    backend.displays = [&screen]() -> Result<std::vector<ScrollDisplay>> {
        auto monitors = screen.monitors();
        if (!monitors) return std::unexpected(monitors.error());
        std::vector<ScrollDisplay> out;
        // monitors() lists only active monitors, hence the constant true.
        for (const auto& m : *monitors) out.push_back({m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height, true});
        return out;
    };
    backend.capture_area = [&screen](const ScreenRect& r) {
        return screen.capture_area(ScreenRect{r.x, r.y, r.width, r.height});
    };
    return backend;
}

Result<Image> scroll_capture(const ScreenRect& region, const std::atomic<bool>& stop) {
    // The X connection is opened on the first display query, so a region that is too small
    // fails without one.
    std::unique_ptr<ScreenSource> screen;
    auto opened = [&]() -> Result<ScreenSource*> {
        if (!screen) {
            auto made = open_x11_screen();
            if (!made) return std::unexpected(made.error());
            screen = std::move(*made);
        }
        return screen.get();
    };
    ScrollBackend backend;
    backend.displays = [&]() -> Result<std::vector<ScrollDisplay>> {
        auto s = opened();
        if (!s) return std::unexpected(s.error());
        return screen_scroll_backend(**s).displays();
    };
    // Reuses the connection that the display query opened; both callbacks refer to locals, so this
    // backend must not leave the function.
    backend.capture_area = [&](const ScreenRect& r) -> Result<Image> {
        auto s = opened();
        if (!s) return std::unexpected(s.error());
        return (*s)->capture_area(ScreenRect{r.x, r.y, r.width, r.height});
    };
    return scroll_capture(region, stop, backend);
}

}  // namespace veltrane
