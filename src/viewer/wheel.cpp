/*
 * Gathers the plain wheel events of a frame into one displacement and replaces them with equal
 * steps at the end of the list. The predicate `taken` decides both whether there is work and which
 * events are folded in. What rounding leaves over goes back to the caller, who must pass the same
 * remainder next frame or slow scrolling is lost.
 */
#include "viewer/wheel.h"

#include <algorithm>
#include <cmath>

namespace veltrane::viewer {

namespace {

bool taken(const InputEvent& e) { return e.kind == InputEvent::Kind::Wheel && !e.mods.ctrl && !e.mods.command; }

float in_points(WheelUnit unit, float v) {
    switch (unit) {
        case WheelUnit::Line: return v * WHEEL_LINE_POINTS;
        case WheelUnit::Page: return v * WHEEL_PAGE_POINTS;
        case WheelUnit::Point: break;
    }
    return v;
}

// Rounds to the nearest multiple of `pixel`, halves away from zero.
float snap(float v, float pixel) { return std::round(v / pixel) * pixel; }

}  // namespace

void smooth_wheel_scroll(WheelVec& remainder, float pixels_per_point, std::vector<InputEvent>& events) {
    if (std::none_of(events.begin(), events.end(), taken)) return;
    // The floor of 0.5 keeps a zero scale from dividing by zero; a scale of 2 gives 0.5 points.
    const float pixel = 1.0f / std::max(pixels_per_point, 0.5f);

    WheelVec sum;
    auto kept = events.begin();
    // Compacts in place: `kept` never overtakes the event being read, so nothing unread is
    // overwritten.
    for (auto& e : events) {
        if (taken(e)) {
            sum.x += in_points(e.unit, e.delta.x);
            sum.y += in_points(e.unit, e.delta.y);
        } else {
            *kept++ = e;
        }
    }
    events.erase(kept, events.end());

    const WheelVec total{remainder.x + sum.x, remainder.y + sum.y};
    const WheelVec snapped{snap(total.x, pixel), snap(total.y, pixel)};
    // Rounding goes to the nearest pixel, so the remainder can be negative: 10.3 at 0.5 points a
    // pixel emits 10.5 and keeps −0.2.
    remainder = {total.x - snapped.x, total.y - snapped.y};
    if (snapped.x == 0 && snapped.y == 0) return;

    const float length = std::hypot(snapped.x, snapped.y);
    // For 54 points, 54 / 7 rounds up to 8 steps of 6.75.
    const int n = std::max(1, static_cast<int>(std::ceil(length / 7.0f)));
    InputEvent step;
    step.kind = InputEvent::Kind::Wheel;
    step.unit = WheelUnit::Point;
    step.delta = {snapped.x / n, snapped.y / n};
    step.phase = WheelPhase::Moved;
    events.insert(events.end(), static_cast<std::size_t>(n), step);
}

}  // namespace veltrane::viewer
