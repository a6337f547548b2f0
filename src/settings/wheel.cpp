/*
 * Adds the new wheel distance to what earlier frames left over, scrolls by the nearest whole
 * number of pixels and carries the difference on.
 */
#include "settings/wheel.h"

#include <algorithm>
#include <cmath>

namespace veltrane::settings {

WheelStep smooth_wheel_step(WheelVec& remainder, float pixels_per_point, WheelVec lines) {
    const float pixel = 1.0f / std::max(pixels_per_point, 0.5f);
    const WheelVec total{remainder.x + lines.x * WHEEL_LINE_POINTS, remainder.y + lines.y * WHEEL_LINE_POINTS};
    // std::round rounds halves away from zero.
    const WheelVec snapped{std::round(total.x / pixel) * pixel, std::round(total.y / pixel) * pixel};
    remainder = {total.x - snapped.x, total.y - snapped.y};
    WheelStep step;
    if (snapped.x == 0 && snapped.y == 0) return step;
    step.scroll = snapped;
    // One line of 54 points gives ceil(54 / 7) = 8 steps.
    step.steps = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::hypot(snapped.x, snapped.y) / 7.0f)));
    return step;
}

}  // namespace veltrane::settings
