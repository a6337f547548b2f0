#pragma once
// Scrolling capture of a screen region: the region checks, one capture, and the verdict.
// Content that scrolls cannot be stepped through here, so a capture that is not already tall
// enough ends with the not-available message after its checks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"
#include "platform/screen.h"

namespace veltrane {

inline constexpr std::uint32_t SCROLL_MIN_WIDTH = 40;
inline constexpr std::uint32_t SCROLL_MIN_HEIGHT = 80;
inline constexpr std::uint32_t SCROLL_DONE_HEIGHT = 24000;

inline constexpr const char* kScrollTooSmall = "Select a bigger area to scroll (at least 40 × 80 pixels)";
inline constexpr const char* kScrollNotAvailable =
    "Scrolling capture is Windows-only for now — coming to macOS and Linux next";

// One display in global screen pixels.
struct ScrollDisplay {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool active = true;
};

struct ScrollBackend {
    // The displays, in the system's order; an error when they cannot be listed.
    std::function<Result<std::vector<ScrollDisplay>>()> displays;
    // Captures a screen area as RGBA.
    std::function<Result<Image>(const ScreenRect&)> capture_area;
};

// The size, display and bounds checks, in that order; returns the display that holds the region.
// Displays are only asked for once the size passed. All arithmetic is 64-bit: a region starting
// left of or above its display is refused like one reaching past its right or bottom edge.
Result<ScrollDisplay> check_scroll_region(const ScreenRect& region,
                                          const std::function<Result<std::vector<ScrollDisplay>>()>& displays);

// Checks the region, captures it once and returns the image when it is complete (at least
// SCROLL_DONE_HEIGHT rows) or when `stop` is set; otherwise fails with kScrollNotAvailable.
Result<Image> scroll_capture(const ScreenRect& region, const std::atomic<bool>& stop, const ScrollBackend& backend);

// The displays and pixels of a screen source (its monitors are all active).
ScrollBackend screen_scroll_backend(ScreenSource& screen);

// scroll_capture on the X server of this session, opened only once the size has passed.
Result<Image> scroll_capture(const ScreenRect& region, const std::atomic<bool>& stop);

}  // namespace veltrane
