/*
 * Replaces a frame's plain wheel events with equal steps that add up to whole physical pixels, and
 * carries the leftover fraction into the next call. WheelScroller translates the host's events
 * into the smoother's form, then reads the result back into a scroll distance and a filtered event
 * list. The fraction is kept in the scroller, so it carries over only between calls on the same
 * object.
 */
#include "ui_kit/wheel.h"

#include <algorithm>
#include <cmath>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace veltrane::ui {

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
    // One physical pixel in points, 0.5 at a scale of 2. The lower bound on the scale keeps a zero
    // from dividing.
    const float pixel = 1.0f / std::max(pixels_per_point, 0.5f);

    WheelVec sum;
    // Compacts in place: `kept` never gets ahead of the event being read, so no unread event is
    // overwritten.
    auto kept = events.begin();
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
    // The remainder can be negative: at one pixel per point a total of 7.6 scrolls 8 and keeps
    // -0.4, which the next call takes off again.
    remainder = {total.x - snapped.x, total.y - snapped.y};
    if (snapped.x == 0 && snapped.y == 0) return;

    const float length = std::hypot(snapped.x, snapped.y);
    // A length of 20 gives 3 steps of about 6.67 each.
    const int n = std::max(1, static_cast<int>(std::ceil(length / 7.0f)));
    InputEvent step;
    step.kind = InputEvent::Kind::Wheel;
    step.unit = WheelUnit::Point;
    step.delta = {snapped.x / n, snapped.y / n};
    step.phase = WheelPhase::Moved;
    events.insert(events.end(), static_cast<std::size_t>(n), step);
}

// ---- The scroller ------------------------------------------------------------------------------

void WheelScroller::take(std::vector<Event>& events, float pixels_per_point, Vec2& scroll) {
    std::vector<InputEvent> input;
    input.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        InputEvent in;
        // The index finds the original event again after the smoother has removed and added
        // entries.
        in.tag = static_cast<int>(i);
        if (e.kind == Event::Kind::Wheel) {
            in.kind = InputEvent::Kind::Wheel;
            in.unit = WheelUnit::Line;
            in.delta = {e.wheel.x, e.wheel.y};
            in.mods = {(e.mods & GLFW_MOD_ALT) != 0, (e.mods & GLFW_MOD_CONTROL) != 0, (e.mods & GLFW_MOD_SHIFT) != 0,
                       (e.mods & GLFW_MOD_SUPER) != 0};
        }
        input.push_back(in);
    }
    smooth_wheel_scroll(remainder_, pixels_per_point, input);
    std::vector<Event> kept;
    kept.reserve(events.size());
    for (const InputEvent& in : input) {
        // Events built above carry the unit Line, so a wheel event in points can only be a
        // smoothed step. Turns with Ctrl or Super are still in lines and are kept.
        if (in.kind == InputEvent::Kind::Wheel && in.unit == WheelUnit::Point) {
            scroll.x += in.delta.x;
            scroll.y += in.delta.y;
        } else {
            kept.push_back(events[static_cast<std::size_t>(in.tag)]);
        }
    }
    events = std::move(kept);
}

}  // namespace veltrane::ui
