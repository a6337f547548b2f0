#pragma once
// Holding the keyboard while the shortcut recorder runs, so keys that the tray or the desktop
// have grabbed still reach the window.

namespace veltrane::settings {

// `display` is the window host's Display*; true when the grab was taken.
bool grab_keyboard(void* display, unsigned long window);
void ungrab_keyboard(void* display);

}  // namespace veltrane::settings
