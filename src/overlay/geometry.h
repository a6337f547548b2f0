#pragma once
// Points and rectangles of the overlay window (points; one point is one pixel on X11).
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace veltrane::overlay {

struct Vec2 {
    float x = 0, y = 0;
    bool operator==(const Vec2&) const = default;
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
};

// min is the top-left corner, max the bottom-right one.
struct Rect {
    Vec2 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Vec2 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

    static Rect from_min_max(Vec2 a, Vec2 b) { return Rect{a, b}; }
    // The rectangle spanned by two corners in any order.
    static Rect spanning(Vec2 a, Vec2 b) {
        return Rect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool is_positive() const { return max.x > min.x && max.y > min.y; }
    // Edges included.
    bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    Rect normalised() const { return spanning(min, max); }
    // The part of this rectangle inside `o`; an empty intersection collapses to a zero-size
    // rectangle on o's nearest edge, never a reversed one.
    Rect intersect(const Rect& o) const {
        Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
        if (r.max.x < r.min.x) r.max.x = r.min.x;
        if (r.max.y < r.min.y) r.max.y = r.min.y;
        return r;
    }
    Rect translate(Vec2 d) const { return Rect{min + d, max + d}; }
    Rect expand(float by) const { return Rect{{min.x - by, min.y - by}, {max.x + by, max.y + by}}; }
    Rect union_with(const Rect& o) const {
        return Rect{{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
    }
    bool operator==(const Rect&) const = default;
};

// A movement v limited to [lo, hi]. A reversed range (a rectangle larger than the room it must
// stay in) allows no movement: 0. std::clamp is never called with reversed bounds.
inline float clamp_range(float v, float lo, float hi) {
    if (!(lo <= hi)) return 0.0f;
    return std::clamp(v, lo, hi);
}

}  // namespace veltrane::overlay
