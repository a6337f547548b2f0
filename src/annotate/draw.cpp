/*
 * Builds paths for rounded boxes and arrows and hands them to a Surface, computing in double from
 * float input. A label pointer starts as the line between two box centres, is cut back to just
 * outside both boxes, and then goes through draw_arrow, which adds the head. The rounded-rectangle
 * builders draw nothing themselves, and their result has to be tested before filling.
 */
#include "annotate/draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrane {

std::optional<Path> rounded_rect_path(float x, float y, float width, float height, float radius) {
    const double w = width, h = height;
    // A 40 × 10 box with radius 20 gets radius 5. The outer max turns a negative size into radius
    // 0, which is why rounded_box_path takes absolute sizes first.
    const double r = std::max(0.0, std::min({double(radius), w / 2, h / 2}));
    const double k = r * CORNER_KAPPA;
    const double l = x, t = y, rt = l + w, b = t + h;
    Path p;
    p.move_to(l + r, t);
    p.line_to(rt - r, t);
    p.cubic_to(rt - r + k, t, rt, t + r - k, rt, t + r);
    p.line_to(rt, b - r);
    p.cubic_to(rt, b - r + k, rt - r + k, b, rt - r, b);
    p.line_to(l + r, b);
    p.cubic_to(l + r - k, b, l, b - r + k, l, b - r);
    p.line_to(l, t + r);
    p.cubic_to(l, t + r - k, l + r - k, t, l + r, t);
    p.close();
    if (!p.finite() || !std::isfinite(r)) return std::nullopt;
    return p;
}

std::optional<Path> rounded_box_path(const Area& rect, float radius) {
    const Area a = absolute_area(rect);
    return rounded_rect_path(a.x, a.y, a.width, a.height, radius);
}

void fill_path_colour(Surface& surface, const Path& path, const MarkColour& colour) { surface.fill(path, colour); }

void stroke_path_colour(Surface& surface, const Path& path, const MarkColour& colour, float width) {
    surface.stroke(path, colour, width);
}

void draw_arrow(Surface& surface, Point from, Point to, const MarkColour& colour, float s, float m) {
    const double lw = std::max(0.42 * s, 1.2) * m;
    // The head grows with thin lines' minimum width too: s = 2, m = 1 gives lw 1.2 and a head of
    // 6, not 4.8.
    const double hl = std::max(2.4 * s, 5 * lw);
    const double dx = double(to[0]) - from[0], dy = double(to[1]) - from[1];
    // The floor avoids dividing by zero; when both ends coincide, the direction is zero and the
    // head collapses onto the tip.
    const double len = std::max(std::hypot(dx, dy), 0.001);
    const double ux = dx / len, uy = dy / len;
    const double vx = -uy, vy = ux;
    const double bx = to[0] - hl * ux, by = to[1] - hl * uy;
    Path p;
    p.move_to(from[0], from[1]);
    p.line_to(to[0], to[1]);
    p.move_to(bx + 0.55 * hl * vx, by + 0.55 * hl * vy);
    p.line_to(to[0], to[1]);
    p.line_to(bx - 0.55 * hl * vx, by - 0.55 * hl * vy);
    surface.stroke(p, colour, lw);
}

void draw_label_pointer(Surface& surface, const RectF& label, const RectF& target, const MarkColour& colour, float s,
                        float m) {
    const double clx = label.x + label.width / 2.0, cly = label.y + label.height / 2.0;
    const double ctx = target.x + target.width / 2.0, cty = target.y + target.height / 2.0;
    const double dx = ctx - clx, dy = cty - cly;
    // Half-sizes of at least 1 pixel; a value per box: how far along d the line leaves it.
    auto half = [](float v) { return std::max(double(std::fabs(v)) / 2.0, 1.0); };
    // Returns the fraction of d at which a ray from the centre meets the nearer side, at most 1.
    // With half-sizes 50 × 10 and d = (100, 10) the fractions are 0.5 and 1, so the line leaves at
    // 0.5. An axis with almost no movement counts as infinity and never decides.
    auto param = [&](double hx, double hy) {
        const double inf = std::numeric_limits<double>::infinity();
        const double tx = std::fabs(dx) <= 0.001 ? inf : hx / std::fabs(dx);
        const double ty = std::fabs(dy) <= 0.001 ? inf : hy / std::fabs(dy);
        return std::min({tx, ty, 1.0});
    };
    const double tl = param(half(label.width) + 0.8 * s, half(label.height) + 0.8 * s);
    const double tt = param(half(target.width) + 0.6 * s, half(target.height) + 0.6 * s);
    const double sx = clx + tl * dx, sy = cly + tl * dy;
    const double ex = ctx - tt * dx, ey = cty - tt * dy;
    if (std::hypot(ex - sx, ey - sy) > 1.5 * s)
        draw_arrow(surface, {float(sx), float(sy)}, {float(ex), float(ey)}, colour, s, m);
}

}  // namespace veltrane
