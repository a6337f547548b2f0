#pragma once
// The X11 side of activating the overlay (kept apart: Xlib's macros clash with our names).
namespace veltrane {

// Raises the window, gives it the input focus and grabs the keyboard. False while another
// client holds the keyboard (the shortcut's own grab while its keys are held).
bool take_keyboard(void* display, unsigned long window);
// Keeps the window above the others (raised) or lets it go to the normal level.
void set_on_top(void* display, unsigned long window, bool on_top);
// Waits until the server has handled every request sent so far.
void sync_display(void* display);

}  // namespace veltrane
