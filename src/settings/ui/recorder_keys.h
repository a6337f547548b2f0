#pragma once
// The recorder's names for the window host's keys ("A", "5", "F6", "Escape", "BracketLeft",
// "PrintScreen", and "ShiftLeft"-style names for the modifier keys themselves).
#include <string>

namespace veltrane::settings {

// `key` is a GLFW key code; "" for keys that have no name.
std::string recorder_key_name(int key);

}  // namespace veltrane::settings
