/*
 * Computes the pin window's size limits and its next size after a wheel movement.
 */
#include "viewer/pin_model.h"

#include <algorithm>

namespace veltrane::viewer {

SizeF pin_size_cap(SizeF monitor, std::uint32_t max_texture_size) {
    const float gpu = max_texture_size > 0 ? static_cast<float>(max_texture_size) : 16384.0f;
    return {std::clamp(2.0f * monitor.width, 60.0f, gpu), std::clamp(2.0f * monitor.height, 60.0f, gpu)};
}

SizeF pin_wheel_resize(SizeF current, float d, SizeF cap) {
    if (d == 0 || !(current.width > 0) || !(current.height > 0)) return current;
    // A d of -40 gives 0.9, and 100 already reaches 1.25.
    float factor = std::clamp(1.0f + d / 400.0f, 0.8f, 1.25f);
    // One factor serves both sides: 800 × 600 under a 900 × 900 cap grows by 1.125 to 900 × 675.
    // The outer max keeps a window already above its cap from shrinking on a growth step.
    if (factor > 1.0f) factor = std::max(1.0f, std::min({factor, cap.width / current.width, cap.height / current.height}));
    return {std::max(60.0f, current.width * factor), std::max(60.0f, current.height * factor)};
}

}  // namespace veltrane::viewer
