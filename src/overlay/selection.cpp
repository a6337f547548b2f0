/*
 * Runs the selection's pointer gestures and computes the shapes drawn around it. pointer_event
 * notes a press in press_origin and waits: movement past the threshold calls start_drag once,
 * which chooses the state in app.drag; later moves go to update_drag, and the release to end_drag,
 * or to click if no drag began. Moving and resizing start afresh from the saved rectangle plus the
 * whole pointer movement, so errors don't add up and a drag held at the border follows the pointer
 * back. pointer_shape tests in the same order as start_drag, so the two must change together.
 */
#include "overlay/selection.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/numeric.h"
#include "overlay/overlay.h"

namespace veltrane {

namespace {

bool near_value(float v, float line) { return std::abs(v - line) <= HANDLE_REACH; }
bool within(float v, float lo, float hi) { return v >= lo - HANDLE_REACH && v <= hi + HANDLE_REACH; }

void start_drag(OverlayApp& app, Pt start) {
    auto& ed = app.editor;
    // 1. Near an edge of the selection: resize, whatever the tool.
    if (app.selection) {
        Edges e = near_edges(*app.selection, start);
        if (e.any()) {
            app.drag = drag::ResizeSelection{start, *app.selection, e};
            return;
        }
    }
    // 2. A mark under the press: move it.
    if (auto i = mark_at_pointer(ed, app.map(), app.selection, start)) {
        begin_move(ed, *i, start);
        app.drag = drag::MoveMark{*i, start};
        return;
    }
    // 3. The Select tool inside the selection: move the selection.
    if (ed.tools.tool == Tool::Select && app.selection && app.selection->contains(start)) {
        app.drag = drag::MoveSelection{start, *app.selection};
        return;
    }
    // 4. Another tool with a selection: draw inside it, nothing outside it.
    if (ed.tools.tool != Tool::Select && app.selection) {
        // Text and Steps act on a click, so dragging with them starts nothing; app.drag stays None
        // and later moves have no effect.
        if (app.selection->contains(start) && ed.tools.tool != Tool::Text && ed.tools.tool != Tool::Steps) {
            begin_draw(ed, start);
            app.drag = drag::Draw{};
        }
        return;
    }
    // 5. A new selection. The old one and the marks are given up only when the new one is kept
    // (at the release), so a stray press loses nothing.
    app.drag = drag::NewSelection{start, app.selection, ed.tools.tool};
    app.selection.reset();
    ed.tools.tool = Tool::Select;
}

void update_drag(OverlayApp& app, Pt pointer) {
    const Rect& scr = app.screen_rect;
    if (auto* d = std::get_if<drag::NewSelection>(&app.drag)) {
        app.selection = Rect::spanning(d->start, pointer).intersect(scr);
    } else if (auto* d = std::get_if<drag::MoveSelection>(&app.drag)) {
        const Rect& s0 = d->start_selection;
        Pt delta = pointer - d->start;
        // The limits keep the size while moving: a selection from 100 to 300 on a screen from 0 to
        // 1440 can go by -100 to 1140.
        delta.x = clamp_range(delta.x, scr.min.x - s0.min.x, scr.max.x - s0.max.x);
        delta.y = clamp_range(delta.y, scr.min.y - s0.min.y, scr.max.y - s0.max.y);
        app.selection = s0.translate(delta).intersect(scr);
        app.editor.texture.marks_changed = true;
    } else if (auto* d = std::get_if<drag::ResizeSelection>(&app.drag)) {
        Rect r = d->start_selection;
        Pt delta = pointer - d->start;
        if (d->edges.left) r.min.x += delta.x;
        if (d->edges.right) r.max.x += delta.x;
        if (d->edges.top) r.min.y += delta.y;
        if (d->edges.bottom) r.max.y += delta.y;
        r = r.normalised().intersect(scr);
        // Below the minimum the last accepted rectangle stays.
        if (r.width() >= MIN_RESIZED && r.height() >= MIN_RESIZED) {
            app.selection = r;
            app.editor.texture.marks_changed = true;
        }
    } else if (std::holds_alternative<drag::Draw>(app.drag)) {
        update_draw(app.editor, app.map(), app.selection, pointer);
    } else if (std::holds_alternative<drag::MoveMark>(app.drag)) {
        if (app.selection) update_move(app.editor, app.map(), app.selection, pointer);
    }
}

// Moving and resizing the selection have no branch here, since update_drag has already written
// their result to app.selection.
void end_drag(OverlayApp& app) {
    auto& ed = app.editor;
    if (auto* d = std::get_if<drag::NewSelection>(&app.drag)) {
        if (app.selection && app.selection->width() >= MIN_SELECTION && app.selection->height() >= MIN_SELECTION) {
            discard_marks(ed);
            ed.tools.tool = Tool::Arrow;
        } else {
            app.selection = d->previous_selection;
            ed.tools.tool = d->previous_tool;
        }
    } else if (std::holds_alternative<drag::Draw>(app.drag)) {
        finish_draw(ed, app.map());
    } else if (std::holds_alternative<drag::MoveMark>(app.drag)) {
        finish_move(ed);
    }
    // The reset comes last because d points into app.drag, and this assignment destroys what it
    // points at.
    app.drag = drag::None{};
}

void click(OverlayApp& app, Pt p) {
    if (!app.live()) return;
    if (!app.selection) {
        app.selection = window_at_pointer(app, p);
        app.editor.tools.tool = Tool::Arrow;
        return;
    }
    if (!app.selection->contains(p)) return;
    if (app.editor.tools.tool == Tool::Text) open_text_entry(app.editor, p);
    else if (app.editor.tools.tool == Tool::Steps) add_step_mark(app.editor, app.map(), p);
}

}  // namespace

// A corner sets two flags: for a selection from (100, 100) to (300, 200), the point (104, 97)
// gives left and top. Checking the extent too keeps out points on an edge's line but far beyond
// its end.
Edges near_edges(const Rect& sel, Pt p) {
    Edges e;
    bool along_x = within(p.x, sel.min.x, sel.max.x);
    bool along_y = within(p.y, sel.min.y, sel.max.y);
    e.left = along_y && near_value(p.x, sel.min.x);
    e.right = along_y && near_value(p.x, sel.max.x);
    e.top = along_x && near_value(p.y, sel.min.y);
    e.bottom = along_x && near_value(p.y, sel.max.y);
    return e;
}

void pointer_event(OverlayApp& app, const PointerEvent& e) {
    switch (e.kind) {
    case PointerEvent::Kind::Press:
        if (!app.live()) return;
        app.press_origin = e.pos;
        app.press_dragging = false;
        return;
    case PointerEvent::Kind::Move:
        if (!app.press_origin) return;
        if (!app.press_dragging) {
            Pt d = e.pos - *app.press_origin;
            // A movement of (4, 4) is 5.66 long and may still be a click; (5, 5) is 7.07 and
            // starts the drag. Once started, coming back to the press doesn't turn it into a click
            // again.
            if (std::hypot(d.x, d.y) <= DRAG_THRESHOLD) return;
            // Set before the live check, so a press that outlasts the live state is used up and
            // its release won't click.
            app.press_dragging = true;
            if (!app.live()) return;
            // The press position decides what is grabbed, since the pointer is already more than 6
            // points away from it.
            start_drag(app, *app.press_origin);
        }
        update_drag(app, e.pos);
        return;
    case PointerEvent::Kind::Release:
        if (!app.press_origin) return;
        if (app.press_dragging) {
            // The release may come at a place no move reported, so its position is applied before
            // the drag ends.
            update_drag(app, e.pos);
            end_drag(app);
        } else {
            click(app, *app.press_origin);
        }
        app.press_origin.reset();
        app.press_dragging = false;
        return;
    }
}

void pointer_events(OverlayApp& app, const std::vector<PointerEvent>& events) {
    for (const auto& e : events) pointer_event(app, e);
}

Rect window_at_pointer(const OverlayApp& app, Pt p) {
    const Rect& scr = app.screen_rect;
    // The lock covers the whole walk, and the first match in list order wins. A window with 5
    // points left on the screen fails the minimum of 8, and the search goes on to the next one.
    std::lock_guard lock(app.window_list->mutex);
    for (const Rect& r : app.window_list->rects) {
        Rect cut = r.translate(scr.min).intersect(scr);
        if (cut.width() >= MIN_PICKED_SIDE && cut.height() >= MIN_PICKED_SIDE && cut.contains(p)) return cut;
    }
    return scr;
}

void nudge_selection(OverlayApp& app, int dx, int dy, bool resize) {
    if (!app.selection || (dx == 0 && dy == 0)) return;
    // At scale 2 a key press counts 0.5 points. The floor of 0.5 caps a step at 2 points and keeps
    // a zero scale from dividing by zero.
    const float step = 1.0f / std::max(app.scale_factor, 0.5f);
    const Rect& scr = app.screen_rect;
    Rect r = *app.selection;
    Pt d{static_cast<float>(dx) * step, static_cast<float>(dy) * step};
    if (resize) {
        r.max = r.max + d;
    } else {
        d.x = clamp_range(d.x, scr.min.x - r.min.x, scr.max.x - r.max.x);
        d.y = clamp_range(d.y, scr.min.y - r.min.y, scr.max.y - r.max.y);
        r = r.translate(d);
    }
    if (!(r.width() >= MIN_RESIZED && r.height() >= MIN_RESIZED)) return;
    app.selection = r.intersect(scr);
    app.editor.texture.marks_changed = true;
}

// With an outer square from 0 to 100 and an inner rectangle from (20, 30) to (60, 70), the bands
// are y 0 to 30, y 70 to 100, then x 0 to 20 and x 60 to 100, both within y 30 to 70.
std::vector<Rect> dim_bands(const Rect& o, const Rect& i) {
    std::vector<Rect> out;
    if (o.width() > 0) {
        if (i.min.y > o.min.y) out.push_back(Rect{o.min, {o.max.x, std::min(i.min.y, o.max.y)}});
        if (i.max.y < o.max.y) out.push_back(Rect{{o.min.x, std::max(i.max.y, o.min.y)}, o.max});
    }
    if (i.height() > 0) {
        float top = std::max(i.min.y, o.min.y), bottom = std::min(i.max.y, o.max.y);
        if (i.min.x > o.min.x) out.push_back(Rect{{o.min.x, top}, {std::min(i.min.x, o.max.x), bottom}});
        if (i.max.x < o.max.x) out.push_back(Rect{{std::max(i.max.x, o.min.x), top}, {o.max.x, bottom}});
    }
    return out;
}

// Corners are tested before sides, as a corner sets a side flag too. With no flag set the result
// is ResizeNS, so pointer_shape checks any() before asking.
PointerShape resize_shape(Edges e) {
    if ((e.left && e.top) || (e.right && e.bottom)) return PointerShape::ResizeNWSE;
    if ((e.right && e.top) || (e.left && e.bottom)) return PointerShape::ResizeNESW;
    if (e.left || e.right) return PointerShape::ResizeEW;
    return PointerShape::ResizeNS;
}

PointerShape pointer_shape(const OverlayApp& app, std::optional<Pt> pointer) {
    const auto& ed = app.editor;
    // A resize or mark move in progress keeps its shape even when the pointer has left the edge or
    // mark.
    if (auto* d = std::get_if<drag::ResizeSelection>(&app.drag)) return resize_shape(d->edges);
    if (std::holds_alternative<drag::MoveMark>(app.drag)) return PointerShape::Grabbing;
    PointerShape shape = ed.tools.tool == Tool::Text           ? PointerShape::IBeam
                         : ed.tools.tool == Tool::ColourPicker ? PointerShape::Hidden
                                                         : PointerShape::Crosshair;
    if (!app.live() || !pointer || !std::holds_alternative<drag::None>(app.drag)) return shape;
    if (app.selection) {
        Edges e = near_edges(*app.selection, *pointer);
        if (e.any()) return resize_shape(e);
    }
    if (mark_at_pointer(ed, app.map(), app.selection, *pointer)) return PointerShape::Grab;
    if (ed.tools.tool == Tool::Select && app.selection && app.selection->contains(*pointer)) return PointerShape::Move;
    return shape;
}

std::string size_label_text(const OverlayApp& app, const Rect& sel) {
    double s = app.pixels_per_point();
    return fmt::format("{} \xC3\x97 {}", round_i64(sel.width() * s), round_i64(sel.height() * s));
}

Pt size_label_position(const Rect& scr, const Rect& sel, Pt label) {
    // Above needs more than 40 points over the selection: with the screen's top at 0, a selection
    // top of 41 puts a label 20 high at y 11, while a top of 40 puts it inside at 48.
    if (scr.min.y + 30 < sel.min.y - 10) return {sel.min.x, sel.min.y - 10 - label.y};
    return {sel.min.x + 8, sel.min.y + 8};
}

// The points run clockwise from the top left, so even indexes are corners and odd ones edge
// midpoints.
std::vector<Pt> handle_points(const Rect& s) {
    float cx = (s.min.x + s.max.x) / 2, cy = (s.min.y + s.max.y) / 2;
    return {{s.min.x, s.min.y}, {cx, s.min.y}, {s.max.x, s.min.y}, {s.max.x, cy},
            {s.max.x, s.max.y}, {cx, s.max.y}, {s.min.x, s.max.y}, {s.min.x, cy}};
}

}  // namespace veltrane
