/*
 * Checks how wheel turns become scroll distance, for two kinds of event. smooth_wheel_scroll
 * rewrites a list of InputEvent in place, while WheelScroller::take removes plain turns from a
 * list of Event and adds them to a scroll vector. Both carry what is short of a whole pixel into
 * the next call, the first in a WheelVec of the caller's, the second inside the object.
 * HeldModifiers is fed one event at a time and answers with a GLFW modifier mask.
 */
#include "ui_kit/modifiers.h"
#include "ui_kit/wheel.h"
#include "ui_kit/event_builders.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::ui {
namespace {

// Leaves phase at its default; step() sets it to Moved, which tells smoothed output from raw input
// in the table below.
InputEvent wheel(WheelUnit unit, float x, float y, InputModifiers mods = {}) {
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.unit = unit;
    e.delta = {x, y};
    e.mods = mods;
    return e;
}
// The tag lets a case follow this event through the call and see where in the list it ends up.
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

// Both remainders are in points. At a scale of one half, 3 points are 1.5 pixels; these round to 2
// pixels, or 4 points, and leave 3 - 4 = -1.
struct WheelCase {
    std::string name;
    float scale;
    WheelVec remainder;
    std::vector<InputEvent> in;
    std::vector<InputEvent> out;
    WheelVec remainder_after;
};

TEST(SmoothWheelScroll, Examples) {
    const InputModifiers command{.command = true};
    const InputModifiers shift{.shift = true};
    // Steps come out in points whatever unit went in: three lines of 54 points are 162, sent as 24
    // steps of 6.75. They follow the events that stay and carry no modifiers, and a remainder
    // alone produces no step.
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
        // Ends the whole test on a mismatch, because the loop below indexes both lists with the
        // same i.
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

using namespace events;

// The modifiers a wheel turn carries come from the key events before it, never from key state.
TEST(HeldModifiers, FollowTheKeyEvents) {
    struct Case {
        std::string name;
        std::vector<Event> events;
        int want;
    };
    const std::vector<Case> cases = {
        {"nothing held", {key(GLFW_KEY_A, Event::Press)}, 0},
        {"left Ctrl and right Shift", {key(GLFW_KEY_LEFT_CONTROL, Event::Press), key(GLFW_KEY_RIGHT_SHIFT, Event::Press)},
         GLFW_MOD_CONTROL | GLFW_MOD_SHIFT},
        {"a release lets go", {key(GLFW_KEY_LEFT_ALT, Event::Press), key(GLFW_KEY_LEFT_ALT, Event::Release)}, 0},
        {"a repeat holds", {key(GLFW_KEY_RIGHT_SUPER, Event::Repeat)}, GLFW_MOD_SUPER},
        {"losing the focus lets every key go", {key(GLFW_KEY_LEFT_CONTROL, Event::Press), focus(false)}, 0},
        {"gaining it keeps them", {key(GLFW_KEY_LEFT_CONTROL, Event::Press), focus(true)}, GLFW_MOD_CONTROL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, since held keys build up over the events seen.
        HeldModifiers held;
        for (const Event& e : c.events) held.see(e);
        EXPECT_EQ(held.mods(), c.want);
    }
}

// The scroller takes the plain turns out of the events and adds their distance; turns with Ctrl
// or Super held stay for the window (zoom), in order; what is short of a pixel waits for the next
// frame.
TEST(WheelScroller, TakesPlainTurnsAndLeavesZoomTurns) {
    WheelScroller wheel;
    std::vector<Event> events = {key(GLFW_KEY_A, Event::Press), turn(-1), turn(2, GLFW_MOD_CONTROL),
                                 turn(1, GLFW_MOD_SUPER), turn(-1, GLFW_MOD_SHIFT)};
    // Starts at 10 to show that take() adds to the vector: two turns of -1 at 54 points give 10 -
    // 108 = -98. The Shift turn also counts as vertical, so x stays 0.
    Vec2 scroll{0, 10};
    wheel.take(events, 1.0f, scroll);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Event::Kind::Key);
    EXPECT_EQ(events[1].mods, GLFW_MOD_CONTROL);
    EXPECT_EQ(events[2].mods, GLFW_MOD_SUPER);
    EXPECT_NEAR(scroll.y, 10 - 2 * WHEEL_LINE_POINTS, 1e-3);
    EXPECT_EQ(scroll.x, 0);

    // Half a hundredth of a line is 0.27 points: at scale 1, one pixel after two frames.
    scroll = {};
    std::vector<Event> first = {turn(0.005f)};
    wheel.take(first, 1.0f, scroll);
    // The turn is used up although nothing moved. Its 0.27 now lives in wheel, so a new
    // WheelScroller for each frame would lose it.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(scroll.y, 0);
    std::vector<Event> second = {turn(0.005f)};
    // 0.27 + 0.27 = 0.54 pixels, which rounds to 1.
    wheel.take(second, 1.0f, scroll);
    EXPECT_NEAR(scroll.y, 1, 1e-4);
}

}  // namespace
}  // namespace veltrane::ui
