#pragma once
// Between the overlay's points and ImGui's: the drawing code draws Pt and Rect through ImGui.
#include <imgui.h>

#include "overlay/geometry.h"

namespace veltrane {

inline ImVec2 iv(Pt p) { return {p.x, p.y}; }
inline Pt pt(ImVec2 v) { return {v.x, v.y}; }

}  // namespace veltrane
