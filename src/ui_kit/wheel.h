#pragma once
// Smooth wheel scrolling: one frame's wheel input rewritten into small, even steps that land on
// whole physical pixels, whatever the wheel or trackpad and however its events were grouped; and
// the scroller that windows run it through.
#include <vector>

#include "ui_kit/host.h"

namespace veltrane::ui {

using WheelVec = Vec2;

enum class WheelUnit { Point, Line, Page };
enum class WheelPhase { None, Started, Moved, Ended };

struct InputModifiers {
    bool alt = false, ctrl = false, shift = false, command = false;
    bool operator==(const InputModifiers&) const = default;
};

// One raw input event as the smoother sees it. Everything that is not a wheel event is `Other`
// and passes through untouched; `tag` lets the caller find its own event again.
struct InputEvent {
    enum class Kind { Wheel, Other };
    Kind kind = Kind::Other;
    WheelUnit unit = WheelUnit::Point;
    WheelVec delta;  // positive y: the content moves down
    WheelPhase phase = WheelPhase::None;
    InputModifiers mods;
    int tag = 0;
    bool operator==(const InputEvent&) const = default;
};

inline constexpr float WHEEL_LINE_POINTS = 54.0f;
inline constexpr float WHEEL_PAGE_POINTS = 400.0f;

// Takes out the wheel events held without Ctrl or Command, adds their deltas (in points) to the
// remainder, keeps what does not amount to a whole physical pixel in the remainder and appends the
// rest as point events of at most about 7 points each. Zoom gestures (Ctrl or Command held) and
// all other events keep their place. Without wheel events nothing changes.
void smooth_wheel_scroll(WheelVec& remainder, float pixels_per_point, std::vector<InputEvent>& events);

// One window's wheel scrolling, run from App::filter_input: the wheel turns of the frame's events
// made without Ctrl or Super (Event::mods) leave the events, smoothed (smooth_wheel_scroll, wheel
// lines as reported), and their distance in points is added to `scroll`; the window scrolls its
// area by it itself. Everything else, Ctrl or Super turns included, stays in order.
class WheelScroller {
public:
    void take(std::vector<Event>& events, float pixels_per_point, Vec2& scroll);

private:
    WheelVec remainder_;
};

}  // namespace veltrane::ui
