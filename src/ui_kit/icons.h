#pragma once
// The built-in vector icons, drawn at run time in any size and colour.
#include <imgui.h>

#include "ui_kit/icon_kind.h"

namespace veltrane::ui {

// Draws icon `kind` into the rectangle [min, max] with strokes 1.6 points wide. A fully
// transparent colour draws nothing, nor does IconKind::NoIcon.
void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, IconKind kind, ImU32 colour);

}  // namespace veltrane::ui
