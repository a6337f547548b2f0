// The editor's operations on marks.
//
//   Hit test       which mark lies under a point (the frame band of large rectangles)
//   Undo, redo     the document's steps and the marks texture
//   Drawing        press, drag, release of the shape tools and the pen
//   Moving         a mark dragged as one undo step
//   Labels, steps  the Text tool's label, the numbered steps
//   Marks texture  the rectangle it fills
#include <algorithm>
#include <cmath>

#include "annotate/label.h"
#include "annotate/render.h"
#include "base/numeric.h"
#include "base/text.h"
#include "overlay/editor.h"

namespace veltrane {

// ---- Hit test -----------------------------------------------------------------------------------

namespace {

float dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Projects p onto the segment's line and clamps the position t to the two ends. For a (0,0) and b
// (10,0), p (5,3) gives t 0.5 and distance 3, while p (13,4) clamps to t 1 and measures 5 from b.
float dist_to_segment(Pt p, Pt a, Pt b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    // Both ends coincide: the division below would be by zero, so the segment counts as a point.
    if (len2 <= 0) return dist(p, a);
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f);
    return dist(p, {a.x + t * dx, a.y + t * dy});
}

Pt pt(const Point& p) { return {p[0], p[1]}; }

// The normalised area of the hit test: x0, y0 and sizes of at least 1.
struct HitArea {
    float x0, y0, w, h;
};
// Negative sizes are folded over: x 10 with width -4 becomes x0 6 and w 4.
HitArea hit_area(const Area& a) {
    return {std::min(a.x, a.x + a.width), std::min(a.y, a.y + a.height), std::max(std::abs(a.width), 1.0f),
            std::max(std::abs(a.height), 1.0f)};
}
bool in_grown(const HitArea& a, Pt p, float g) {
    return p.x >= a.x0 - g && p.x <= a.x0 + a.w + g && p.y >= a.y0 - g && p.y <= a.y0 + a.h + g;
}
// Large rectangles are grabbed by their border band only.
bool hits_frame(const Area& area, Pt p, float h) {
    const HitArea a = hit_area(area);
    if (!in_grown(a, p, h)) return false;
    // The band reaches h to both sides of the border. With h 7, a point 20 pixels inside a 100 by
    // 100 rectangle misses, so marks beneath it stay reachable. When either side is 14 or less
    // there is no interior left and the whole rectangle is grabbed.
    if (a.w > 2 * h && a.h > 2 * h) {
        const bool inner = p.x > a.x0 + h && p.x < a.x0 + a.w - h && p.y > a.y0 + h && p.y < a.y0 + a.h - h;
        return !inner;
    }
    return true;
}
float label_factor(const std::optional<float>& size) { return size_multiplier(size, 0.5f, 3.0f); }

bool hits(const Annotation& mark, Pt p, float h, float unit) {
    return std::visit(
        [&](const auto& m) -> bool {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Box> || std::is_same_v<T, Spotlight>) {
                return hits_frame(m.rect, p, h);
            } else if constexpr (std::is_same_v<T, Callout>) {
                return hits_frame(m.target, p, h);
            } else if constexpr (std::is_same_v<T, Highlight> || std::is_same_v<T, Redact> ||
                                 std::is_same_v<T, Blur>) {
                // These areas are hit anywhere inside, unlike the frames above, with half the
                // reach around them.
                return in_grown(hit_area(m.rect), p, h / 2);
            } else if constexpr (std::is_same_v<T, Arrow> || std::is_same_v<T, Line>) {
                return dist_to_segment(p, pt(m.from), pt(m.to)) <= h;
            } else if constexpr (std::is_same_v<T, Ellipse>) {
                const HitArea a = hit_area(m.rect);
                const float rx = a.w / 2, ry = a.h / 2;
                if (rx >= 1 && ry >= 1) {
                    const float cx = a.x0 + rx, cy = a.y0 + ry;
                    const float nx = (p.x - cx) / rx, ny = (p.y - cy) / ry;
                    // Scales the ellipse to a unit circle and turns the gap back into pixels with
                    // the smaller radius, an approximation. With radii 50 and 20, a point 45 to
                    // the right of the centre gives |0.9 - 1| * 20 = 2, though the real gap is 5,
                    // so the reach is wider along the long axis.
                    return std::abs(std::sqrt(nx * nx + ny * ny) - 1) * std::min(rx, ry) <= h;
                }
                // Too thin for the division by the radii to be useful; the grown bounding area
                // stands in.
                return in_grown(a, p, h);
            } else if constexpr (std::is_same_v<T, Text>) {
                const TextLayout layout = layout_text(m.text, label_factor(m.size), unit);
                // A label stores just its position, so its extent is laid out anew for each test,
                // with the unit of the whole image.
                const HitArea a = hit_area(Area{m.x, m.y, layout.width, layout.height});
                return in_grown(a, p, h / 2);
            } else if constexpr (std::is_same_v<T, Pen>) {
                if (m.points.empty()) return false;
                // A click with the pen leaves one point and no segment, which the loop below would
                // skip.
                if (m.points.size() == 1) return dist(p, pt(m.points[0])) <= h;
                for (std::size_t i = 1; i < m.points.size(); ++i)
                    if (dist_to_segment(p, pt(m.points[i - 1]), pt(m.points[i])) <= h) return true;
                return false;
            } else if constexpr (std::is_same_v<T, Step>) {
                // The radius grows with the step's size: factor 1, unit 4 and h 7 accept a centre
                // distance up to 12 + 3.5 = 15.5.
                return dist(p, {m.x, m.y}) <= label_factor(m.size) * 3 * unit + h / 2;
            } else {
                return false;
            }
        },
        mark);
}

// std::clamp needs low <= high; the inner max keeps that true for an inverted rectangle, which
// then yields its min corner coordinate.
Pt limit_to(Pt p, const Rect& r) { return {std::clamp(p.x, r.min.x, std::max(r.min.x, r.max.x)),
                                           std::clamp(p.y, r.min.y, std::max(r.min.y, r.max.y))}; }

}  // namespace

std::optional<std::size_t> mark_at_pointer(const EditorState& ed, const ImageMap& map,
                                           const std::optional<Rect>& selection, Pt p) {
    if (!selection || !selection->contains(p)) return std::nullopt;
    const Pt q = map.to_pixels(p);
    // The reach is set in points but the marks are in pixels: at scale 2 the 7 points become 14
    // pixels, the same distance on screen.
    const float h = HIT_REACH * map.scale();
    const float unit = stroke_unit(std::max(map.pixels.width, map.pixels.height));
    const auto& marks = ed.document.marks();
    // Runs from the newest mark down, because later marks are drawn over earlier ones. The
    // decrement inside the condition lets the unsigned index stop after 0 without wrapping.
    for (std::size_t i = marks.size(); i-- > 0;)
        if (hits(marks[i], q, h, unit)) return i;
    return std::nullopt;
}

// ---- Undo, redo ---------------------------------------------------------------------------------

void undo_marks(EditorState& ed) {
    if (ed.document.undo()) ed.texture.marks_changed = true;
}

void redo_marks(EditorState& ed) {
    if (ed.document.redo()) ed.texture.marks_changed = true;
}

void discard_marks(EditorState& ed) {
    ed.document.clear();
    // A gesture under way has to end as well: a move left open would keep an index into the list
    // just emptied. A label being typed is not touched.
    ed.in_progress.stroke_points.clear();
    ed.in_progress.mark_before_move.reset();
    ed.in_progress.moving.reset();
    ed.texture.marks_changed = true;  // the texture goes with them
}

// ---- Drawing ------------------------------------------------------------------------------------

void begin_draw(EditorState& ed, Pt start) { ed.in_progress.stroke_points.assign(1, start); }

void update_draw(EditorState& ed, const ImageMap& map, const std::optional<Rect>& selection, Pt pointer) {
    std::vector<Pt>& points = ed.in_progress.stroke_points;
    // No press is active, so a pointer update outside a drag does nothing.
    if (points.empty()) return;
    const Pt p = limit_to(pointer, selection ? *selection : map.screen_rect);
    if (ed.tools.tool == Tool::Pen) {
        // Points closer than the spacing to the last kept one are skipped, so a resting pointer
        // doesn't grow the stroke.
        if (dist(p, points.back()) > PEN_SPACING) points.push_back(p);
    } else {
        // Other shapes need just the press and the latest pointer, so the previous frame's end is
        // replaced.
        points.resize(1);
        points.push_back(p);
    }
}

void finish_draw(EditorState& ed, const ImageMap& map) {
    // Taken out before the early returns below, so that drawing() turns false even when the drag
    // makes no mark. The clear is needed because a moved-from vector has no guaranteed content.
    std::vector<Pt> points = std::move(ed.in_progress.stroke_points);
    ed.in_progress.stroke_points.clear();
    if (points.empty()) return;
    const Pt start = points.front(), end = points.back();
    // The threshold is in points, before conversion: a drag of (2,2) is 2.83 long and makes no
    // mark. The pen is exempt, so a click leaves a dot.
    if (ed.tools.tool != Tool::Pen && dist(start, end) < MIN_DRAG) return;
    const Pt a = map.to_pixels(start), b = map.to_pixels(end);
    // Works for a drag in any direction: pixels (50,40) to (10,60) give x 10, y 40, width 40,
    // height 20. Arrow uses a and b instead, since its direction matters.
    const Area area{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
    const auto colour = mark_colour(ed.tools.colour_index);
    const auto size = shape_size(ed.tools.size_index);
    std::optional<Annotation> mark;
    switch (ed.tools.tool) {
        case Tool::Pen: {
            Pen pen{{}, colour, size};
            pen.points.reserve(points.size());
            for (Pt p : points) {
                const Pt q = map.to_pixels(p);
                pen.points.push_back({q.x, q.y});
            }
            mark = std::move(pen);
            break;
        }
        case Tool::Arrow: mark = Arrow{{a.x, a.y}, {b.x, b.y}, std::nullopt, colour, size}; break;
        case Tool::Rectangle: mark = Box{area, std::nullopt, colour, size}; break;
        case Tool::Ellipse: mark = Ellipse{area, colour, size}; break;
        case Tool::Highlighter: mark = Highlight{area, colour}; break;
        case Tool::Pixelate: mark = Redact{area}; break;
        case Tool::Spotlight: mark = Spotlight{area}; break;
        // A tool without a drag shape leaves here, before an undo step is made and before the
        // empty mark could be dereferenced.
        default: return;
    }
    ed.document.add(std::move(*mark));
    ed.texture.marks_changed = true;
}

// ---- Moving -------------------------------------------------------------------------------------

void begin_move(EditorState& ed, std::size_t index, Pt start) {
    // Checked before begin_edit, so that a stale index leaves no undo step behind.
    if (index >= ed.document.size()) return;
    ed.document.begin_edit();
    ed.in_progress.mark_before_move = ed.document.marks()[index];
    ed.in_progress.moving = MarkMove{index, start};
}

void update_move(EditorState& ed, const ImageMap& map, const std::optional<Rect>& selection, Pt pointer) {
    const MarkInProgress& m = ed.in_progress;
    if (!selection || !m.moving || !m.mark_before_move) return;
    if (m.moving->index >= ed.document.size()) return;
    const float s = map.scale();
    const Pt d = (pointer - m.moving->start) * s;
    // Offsets the copy from the press by the total movement, not the current mark by the last one,
    // so nothing accumulates. At scale 2, a press at x 100 followed by pointers at 110 and 105
    // gives offsets of 20 and then 10 pixels.
    ed.document.replace(m.moving->index, offset_annotation(*m.mark_before_move, d.x, d.y));
    ed.texture.marks_changed = true;
}

void finish_move(EditorState& ed) {
    // Read before the reset, because end_edit may run only as the partner of a begin_edit; on its
    // own it would compare the marks with an unrelated step.
    const bool was_moving = ed.in_progress.moving.has_value();
    ed.in_progress.mark_before_move.reset();
    ed.in_progress.moving.reset();
    if (was_moving) ed.document.end_edit();
}

// ---- Labels, steps ------------------------------------------------------------------------------

void open_text_entry(EditorState& ed, Pt p) {
    ed.in_progress.text_entry.pos = p;
    // An empty string, not an empty optional, marks the label as open; typing() tests for exactly
    // that.
    ed.in_progress.text_entry.text = std::string();
}

void commit_text_mark(EditorState& ed, const ImageMap& map) {
    std::optional<std::string> typed = std::move(ed.in_progress.text_entry.text);
    // Moving from an optional leaves it engaged, so without the reset the label would still count
    // as open.
    ed.in_progress.text_entry.text.reset();
    if (!typed) return;
    // A view into typed, which has to stay alive until the text is copied into the mark.
    const std::string_view trimmed = trim_ws(*typed);
    if (trimmed.empty()) return;
    const Pt at = map.to_pixels(ed.in_progress.text_entry.pos);
    ed.document.add(
        Text{at.x, at.y, std::string(trimmed), mark_colour(ed.tools.colour_index), label_size(ed.tools.size_index)});
    ed.texture.marks_changed = true;
}

void cancel_text_entry(EditorState& ed) { ed.in_progress.text_entry.text.reset(); }

void add_step_mark(EditorState& ed, const ImageMap& map, Pt p) {
    // The number comes from the steps present, not from a counter: with three steps the next is 4,
    // and after undoing that one the next is 4 again.
    std::uint32_t steps = 0;
    for (const auto& m : ed.document.marks())
        if (std::holds_alternative<Step>(m)) ++steps;
    const Pt c = map.to_pixels(p);
    ed.document.add(Step{c.x, c.y, steps + 1, mark_colour(ed.tools.colour_index), label_size(ed.tools.size_index)});
    ed.texture.marks_changed = true;
}

// ---- Marks texture ------------------------------------------------------------------------------

std::optional<Rect> marks_texture_rect(const ImageMap& map, const Rect& selection) {
    const float s = map.scale();
    // Snapping to whole pixels and back lines the texture up with the image's pixels. At scale
    // 1.5, an offset of 10.3 points is 15.45 pixels, rounded to 15, which is 10 points.
    const double ox = std::max<double>(round_i64(double(selection.min.x - map.screen_rect.min.x) * s), 0);
    const double oy = std::max<double>(round_i64(double(selection.min.y - map.screen_rect.min.y) * s), 0);
    const double w = double(round_i64(double(selection.width()) * s));
    const double h = double(round_i64(double(selection.height()) * s));
    if (w <= 0 || h <= 0) return std::nullopt;
    const Pt min{map.screen_rect.min.x + float(ox / s), map.screen_rect.min.y + float(oy / s)};
    return Rect::from_size(min, float(w / s), float(h / s));
}

}  // namespace veltrane
