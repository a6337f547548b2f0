#pragma once
// Where the editor's floating areas go: the tools column and the action bar beside the selection,
// the popups against the action bar, the label field at its text.
#include <optional>

#include "overlay/editor.h"
#include "overlay/geometry.h"

namespace veltrane {

// The sizes the placement counts with.
inline constexpr float TOOLS_COLUMN_WIDTH = 46, TOOLS_COLUMN_HEIGHT = 492;
inline constexpr float ACTION_BAR_WIDTH = 434, ACTION_BAR_HEIGHT = 46;

// Top-left corners.
Pt tools_column_position(const Rect& selection, const Rect& screen);
Pt action_bar_position(const Rect& selection, const Rect& screen);

// A popup: the point it hangs from and which of its corners lies there (pivot 0 = left/top,
// 1 = right/bottom).
struct PopupPlacement {
    Pt at;
    Pt pivot;
};
// Above the action bar (its bottom 6 above the bar) while the anchor is more than 200 below the
// top of the screen, else below it; the colour popup starts at the anchor's left − 6, the More
// menu ends at the anchor's right + 6.
PopupPlacement popup_placement(ToolbarMenu menu, const Rect& anchor, const Rect& bar, const Rect& screen);

// The label field's top-left corner: the text position moved by (−6, −20).
inline Pt text_field_position(Pt text) { return {text.x - 6, text.y - 20}; }

// The bars show while editing with a selection of at least 3 × 3 points, no drag and no mark
// being drawn.
bool bars_visible(const EditorState& ed, const std::optional<Rect>& selection, bool dragging);

}  // namespace veltrane
