#pragma once
// Keyboard navigation of a window: Tab and Shift+Tab move a focus ring through the window's
// clickable widgets in the order they are drawn, and Space or Enter activates the focused one as a
// click would. The ring shows from the first Tab until the next mouse press.
#include <functional>
#include <string_view>

#include <imgui.h>

namespace veltrane::ui {

class Host;

// Turns navigation on for the window of `host` (call once, from the window's creator). While
// `paused` returns true the keys are left to the window (a shortcut recorder takes every key).
void enable_keyboard_navigation(Host& host, std::function<bool()> paused = {});

// For widgets, right after the item that takes clicks: makes it a focus stop (unless disabled),
// draws the ring around it while it has the keyboard focus (corner radius `rounding`) and returns
// true when Space or Enter activated it in this frame. Logged as "focus" under `label`.
// `arrived`, when given, is set when Tab brought the focus here in this frame (a text field then
// takes the keys).
bool focusable_item(std::string_view label, float rounding, bool* arrived = nullptr);

// True while the ring shows on a widget: Enter and Space belong to it, not to the window.
bool keyboard_focus_shown();
// True while the ring shows on the last item.
bool last_item_has_keyboard_focus();

}  // namespace veltrane::ui
