#pragma once
// The pin window's sizing: the wheel grows and shrinks the window, never past its cap.
#include <cstdint>

#include "base/geometry.h"

namespace veltrane::viewer {

// The largest pin window: twice the main monitor, and no side above what the GPU can draw.
SizeF pin_size_cap(SizeF monitor, std::uint32_t max_texture_size);

// One frame's vertical wheel amount d (points, positive: the content would move down) resizes by
// 1 + d / 400, kept within 0.8 … 1.25; no side below 60. Growth stops at the cap with the
// proportions kept, so a window at its cap does not grow further.
SizeF pin_wheel_resize(SizeF current, float d, SizeF cap);

// "Copied" shows for 1.2 s after a copy.
inline constexpr double PIN_COPIED_SECONDS = 1.2;
inline bool pin_copied_visible(double copied_at, double now) {
    return now >= copied_at && now - copied_at < PIN_COPIED_SECONDS;
}

}  // namespace veltrane::viewer
