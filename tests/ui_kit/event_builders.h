#pragma once
// Host events as the window host's callbacks make them, for tests of what reads the event list.
#include "ui_kit/host.h"

namespace veltrane::ui::events {

inline Event key(int k, int action, int mods = 0) {
    Event e;
    e.kind = Event::Kind::Key;
    e.key = k;
    e.action = action;
    e.mods = mods;
    return e;
}
inline Event button(int action, float x) {
    Event e;
    e.kind = Event::Kind::Button;
    e.action = action;
    e.pos = {x, 0};
    return e;
}
inline Event motion(float x) {
    Event e;
    e.kind = Event::Kind::Motion;
    e.pos = {x, 0};
    return e;
}
inline Event character(unsigned c) {
    Event e;
    e.kind = Event::Kind::Char;
    e.codepoint = c;
    return e;
}
inline Event focus(bool in) {
    Event e;
    e.kind = Event::Kind::Focus;
    e.focused = in;
    return e;
}
inline Event turn(float y, int mods = 0) {
    Event e;
    e.kind = Event::Kind::Wheel;
    e.wheel = {0, y};
    e.mods = mods;
    return e;
}

}  // namespace veltrane::ui::events
