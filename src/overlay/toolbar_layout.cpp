#include "overlay/toolbar_layout.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// The bars keep this far from the screen's edges and from each other.
constexpr float EDGE = 4, APART = 6;

Rect at(Pt corner, Pt size) { return {corner, {corner.x + size.x, corner.y + size.y}}; }

bool overlap(const Rect& a, const Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

bool on_screen(const Rect& r, const Rect& scr) {
    return r.min.x >= scr.min.x + EDGE - 0.01f && r.min.y >= scr.min.y + EDGE - 0.01f &&
           r.max.x <= scr.max.x - EDGE + 0.01f && r.max.y <= scr.max.y - EDGE + 0.01f;
}

// Held inside the screen's margin on both axes (the low side wins on a screen too small).
Pt held(Pt corner, Pt size, const Rect& scr) {
    return {std::max(std::min(corner.x, scr.max.x - EDGE - size.x), scr.min.x + EDGE),
            std::max(std::min(corner.y, scr.max.y - EDGE - size.y), scr.min.y + EDGE)};
}

// The place nearest to `from` for a bar of `size` beside (left, right, above, below, or at a
// corner of) the fixed rectangle `other`, on the screen and apart from `other`.
std::optional<Rect> nearest_apart(Pt from, Pt size, const Rect& other, const Rect& scr) {
    const float xs[] = {from.x, other.min.x - APART - size.x, other.max.x + APART};
    const float ys[] = {from.y, other.min.y - APART - size.y, other.max.y + APART};
    std::optional<Rect> best;
    float best_distance = 0;
    for (float x : xs)
        for (float y : ys) {
            const Rect r = at(held({x, y}, size, scr), size);
            if (!on_screen(r, scr) || overlap(r, other)) continue;
            const float d = std::hypot(r.min.x - from.x, r.min.y - from.y);
            if (!best || d < best_distance) best = r, best_distance = d;
        }
    return best;
}

}  // namespace

Pt tools_column_position(const Rect& sel, const Rect& scr, Pt column) {
    float left;
    if (sel.max.x + 10 + column.x <= scr.max.x - EDGE)
        left = sel.max.x + 10;
    else if (scr.min.x + EDGE <= sel.min.x - 10 - column.x)
        left = sel.min.x - 10 - column.x;
    else
        left = sel.max.x - 8 - column.x;
    const float lo = scr.min.y + EDGE;
    const float top = std::clamp(sel.min.y, lo, std::max(scr.max.y - EDGE - column.y, lo));
    return {left, top};
}

Pt action_bar_position(const Rect& sel, const Rect& scr, Pt bar) {
    const float lo = scr.min.x + EDGE;
    const float left = std::clamp(sel.max.x - bar.x, lo, std::max(scr.max.x - EDGE - bar.x, lo));
    const float top = scr.max.y - EDGE < sel.max.y + 10 + bar.y ? sel.max.y - 10 - bar.y : sel.max.y + 10;
    return {left, top};
}

BarsPlacement place_bars(const Rect& sel, const Rect& scr, Pt column_size, Pt bar_size) {
    const Pt column_at = tools_column_position(sel, scr, column_size);
    const Pt bar_at = action_bar_position(sel, scr, bar_size);
    BarsPlacement p{at(column_at, column_size), at(bar_at, bar_size)};
    if (!overlap(p.column, p.bar) && on_screen(p.column, scr) && on_screen(p.bar, scr)) return p;
    // The bar on the screen first (a selection inside a screen lower than the bars can push it
    // off), then the column out of its way.
    p.bar = at(held(bar_at, bar_size, scr), bar_size);
    if (auto column = nearest_apart(column_at, column_size, p.bar, scr)) {
        p.column = *column;
        return p;
    }
    p.column = at(held(column_at, column_size, scr), column_size);
    if (auto bar = nearest_apart(bar_at, bar_size, p.column, scr)) p.bar = *bar;
    return p;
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
