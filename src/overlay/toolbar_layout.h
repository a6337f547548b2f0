#pragma once
// Where the editor's floating areas go: the tools column and the action bar beside the selection,
// the popups against the action bar, the label field at its text.
#include <optional>

#include "overlay/editor.h"
#include "overlay/geometry.h"

namespace veltrane {

// The sizes the placement counts with until the bars have been measured.
inline constexpr Pt TOOLS_COLUMN_SIZE{46, 492};
inline constexpr Pt ACTION_BAR_SIZE{434, 46};

// Top-left corners for bars of the given sizes. The column: right of the selection, else left of
// it, else inside its right edge; level with its top, held on the screen. The bar: its right edge
// on the selection's right edge (held on the screen), below the selection, else inside it 10
// above its bottom.
Pt tools_column_position(const Rect& selection, const Rect& screen, Pt column = TOOLS_COLUMN_SIZE);
Pt action_bar_position(const Rect& selection, const Rect& screen, Pt bar = ACTION_BAR_SIZE);

// Both bars' rectangles. Where the two positions above would make the bars overlap, the column
// (then, when no place of the column will do, the bar) moves to the nearest place where they
// are apart and both lie on the screen; elsewhere the positions above stand.
struct BarsPlacement {
    Rect column, bar;
};
BarsPlacement place_bars(const Rect& selection, const Rect& screen, Pt column_size, Pt bar_size);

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
