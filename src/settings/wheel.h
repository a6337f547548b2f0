#pragma once
// Smooth wheel scrolling for the settings window: one frame's wheel input, in lines as the
// window host reports it, becomes a scroll in whole physical pixels; the part below a pixel waits
// in the remainder for later frames.
#include <cstddef>

namespace veltrane::settings {

struct WheelVec {
    float x = 0, y = 0;
    bool operator==(const WheelVec&) const = default;
};

inline constexpr float WHEEL_LINE_POINTS = 54.0f;

struct WheelStep {
    WheelVec scroll;       // points to move this frame (positive y: the content moves down)
    std::size_t steps = 0;  // the number of even steps of at most about 7 points it is made of
};

// `lines`: the sum of this frame's wheel offsets (zoom gestures left out by the caller).
WheelStep smooth_wheel_step(WheelVec& remainder, float pixels_per_point, WheelVec lines);

}  // namespace veltrane::settings
