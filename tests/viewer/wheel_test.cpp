/*
 * Runs smooth_wheel_scroll over a table of cases that turn raw wheel events into small scroll
 * steps. Each row holds the events, scale and remainder going in, and the events and remainder
 * expected afterwards. The function changes its remainder and its event list in place, so the loop
 * hands it fresh copies and then compares them field by field.
 */
#include "viewer/wheel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::viewer {
namespace {

InputEvent wheel(WheelUnit unit, float x, float y, InputModifiers mods = {}) {
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.unit = unit;
    e.delta = {x, y};
    e.mods = mods;
    return e;
}
// Leaves the kind at its default; the tag shows which event ended up where.
InputEvent other(int tag) {
    InputEvent e;
    e.tag = tag;
    return e;
}
std::vector<InputEvent> repeat(int n, InputEvent e) { return std::vector<InputEvent>(n, e); }
InputEvent step(float x, float y) {
    InputEvent e = wheel(WheelUnit::Point, x, y);
    e.phase = WheelPhase::Moved;
    return e;
}

struct WheelCase {
    std::string name;
    float scale;
    // In points: what rounding to whole pixels left over. At scale 1, 0.3 held plus 0.3 new makes
    // 0.6, which rounds to one pixel, so -0.4 is carried on.
    WheelVec remainder;
    std::vector<InputEvent> in;
    std::vector<InputEvent> out;
    WheelVec remainder_after;
};

TEST(SmoothWheelScroll, Examples) {
    const InputModifiers command{.command = true};
    const InputModifiers shift{.shift = true};
    // Three lines make 162 points, 54 each, shared equally by 24 steps. Steps follow the other
    // events and drop shift, while command wheels pass through untouched. In the last row 3 points
    // at one half are 1.5 pixels, rounded to 2, which is 4 points and leaves -1.
    const std::vector<WheelCase> cases = {
        {"three lines at scale 2", 2, {}, repeat(3, wheel(WheelUnit::Line, 0, -1)), repeat(24, step(0, -6.75f)), {}},
        {"a third of a pixel waits", 1, {}, {wheel(WheelUnit::Point, 0, 0.3f)}, {}, {0, 0.3f}},
        {"the second third makes a pixel", 1, {0, 0.3f}, {wheel(WheelUnit::Point, 0, 0.3f)}, {step(0, 1)}, {0, -0.4f}},
        {"a page", 1, {}, {wheel(WheelUnit::Page, 0, 1)}, repeat(58, step(0, 400.0f / 58)), {}},
        {"zoom gestures stay in place", 1, {0, 0.25f},
         {other(1), wheel(WheelUnit::Line, 0, 2, command), other(2)},
         {other(1), wheel(WheelUnit::Line, 0, 2, command), other(2)}, {0, 0.25f}},
        {"other events keep their order", 1, {},
         {other(1), wheel(WheelUnit::Point, 3, 4, shift), other(2), wheel(WheelUnit::Point, 0, 0), other(3)},
         {other(1), other(2), other(3), step(3, 4)}, {}},
        {"no wheel events, nothing changes", 1, {0.5f, 0}, {other(7)}, {other(7)}, {0.5f, 0}},
        {"a scale under one half counts as one half", 0.1f, {}, {wheel(WheelUnit::Point, 0, 3)}, {step(0, 4)}, {0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WheelVec rem = c.remainder;
        std::vector<InputEvent> events = c.in;
        smooth_wheel_scroll(rem, c.scale, events);
        // Must be fatal, since the loop below indexes both lists by the same i.
        ASSERT_EQ(events.size(), c.out.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.out[i].kind) << i;
            EXPECT_EQ(events[i].tag, c.out[i].tag) << i;
            EXPECT_EQ(events[i].unit, c.out[i].unit) << i;
            EXPECT_EQ(events[i].phase, c.out[i].phase) << i;
            EXPECT_EQ(events[i].mods, c.out[i].mods) << i;
            EXPECT_NEAR(events[i].delta.x, c.out[i].delta.x, 1e-4) << i;
            EXPECT_NEAR(events[i].delta.y, c.out[i].delta.y, 1e-4) << i;
        }
        EXPECT_NEAR(rem.x, c.remainder_after.x, 1e-5);
        EXPECT_NEAR(rem.y, c.remainder_after.y, 1e-5);
    }
}

}  // namespace
}  // namespace veltrane::viewer
