/*
 * Places the editor's floating areas by plain arithmetic on the selection and screen rectangles,
 * with no state kept between calls. bars_visible decides whether the bars show at all.
 */
#include "overlay/toolbar_layout.h"

#include <algorithm>

namespace veltrane {

Pt tools_column_position(const Rect& sel, const Rect& scr) {
    float left;
    // 56 is the column's width of 46 plus a gap of 10. With no room on either side the column goes
    // inside, 8 short of the selection's right edge.
    if (sel.max.x + 56 <= scr.max.x - 4)
        left = sel.max.x + 10;
    else if (scr.min.x + 4 <= sel.min.x - 56)
        left = sel.min.x - 56;
    else
        left = sel.max.x - 54;
    const float lo = scr.min.y + 4;
    // On a short screen the inner max keeps the upper bound from falling below lo, which
    // std::clamp forbids.
    const float top = std::clamp(sel.min.y, lo, std::max(scr.max.y - 496, lo));
    return {left, top};
}

Pt action_bar_position(const Rect& sel, const Rect& scr) {
    const float lo = scr.min.x + 4;
    const float left = std::clamp(sel.max.x - 434, lo, std::max(scr.max.x - 438, lo));
    const float top = scr.max.y - 4 < sel.max.y + 56 ? sel.max.y - 56 : sel.max.y + 10;
    return {left, top};
}

PopupPlacement popup_placement(ToolbarMenu menu, const Rect& anchor, const Rect& bar, const Rect& scr) {
    const bool above = anchor.min.y - 200 > scr.min.y;
    PopupPlacement p;
    p.at.y = above ? bar.min.y - 6 : bar.max.y + 6;
    p.pivot.y = above ? 1.0f : 0.0f;
    if (menu == ToolbarMenu::ColourAndSize) {
        p.at.x = anchor.min.x - 6;
        p.pivot.x = 0;
    } else {
        p.at.x = anchor.max.x + 6;
        p.pivot.x = 1;
    }
    return p;
}

bool bars_visible(const EditorState& ed, const std::optional<Rect>& selection, bool dragging) {
    return ed.editing() && selection && selection->width() >= 3 && selection->height() >= 3 && !dragging &&
           !ed.drawing();
}

}  // namespace veltrane
