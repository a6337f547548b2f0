/*
 * Computes upright rectangles from ones with negative sizes and shifts marks by an offset.
 * normalise_area builds on the result of absolute_area, while offset_annotation copies a mark and
 * picks by its held type which coordinates to move.
 */
#include "annotate/annotation.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {
void move(Area& a, float dx, float dy) {
    a.x += dx;
    a.y += dy;
}
void move(Point& p, float dx, float dy) {
    p[0] += dx;
    p[1] += dy;
}
}  // namespace

Area absolute_area(const Area& a) {
    return {std::min(a.x, a.x + a.width), std::min(a.y, a.y + a.height), std::fabs(a.width), std::fabs(a.height)};
}

Area normalise_area(const Area& a) {
    Area n = absolute_area(a);
    // Runs after the sign is gone, so a width of -0.5 becomes 0.5 and then 1, while the left edge
    // stays where absolute_area put it.
    n.width = std::max(n.width, 1.0f);
    n.height = std::max(n.height, 1.0f);
    return n;
}

Annotation offset_annotation(const Annotation& mark, float dx, float dy) {
    Annotation out = mark;
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Callout>) {
                move(m.target, dx, dy);
            } else if constexpr (std::is_same_v<T, Arrow> || std::is_same_v<T, Line>) {
                move(m.from, dx, dy);
                move(m.to, dx, dy);
            } else if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Step>) {
                m.x += dx;
                m.y += dy;
            } else if constexpr (std::is_same_v<T, Pen>) {
                for (auto& p : m.points) move(p, dx, dy);
            } else {
                // Taken by the kinds that hold a `rect`; a new kind without one does not compile
                // until it gets its own branch above.
                move(m.rect, dx, dy);
            }
        },
        out);
    return out;
}

}  // namespace veltrane
