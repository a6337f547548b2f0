#pragma once
// Points and rectangles in points of the overlay window, and the mapping from points to pixels
// of the frozen image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace veltrane {

struct Pt {
    float x = 0, y = 0;
    bool operator==(const Pt&) const = default;
};

inline Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
inline Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
inline Pt operator*(Pt a, float k) { return {a.x * k, a.y * k}; }

// A rectangle by its minimum (top-left) and maximum (bottom-right) corners. The default one is
// empty: minimum +inf, maximum -inf.
struct Rect {
    Pt min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Pt max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    bool operator==(const Rect&) const = default;

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    // Edges count as inside.
    bool contains(Pt p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    // The rectangle spanned by two corners, normalised.
    static Rect spanning(Pt a, Pt b) {
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
    static Rect from_size(Pt min, float w, float h) { return {min, {min.x + w, min.y + h}}; }

    Rect normalised() const { return spanning(min, max); }
    Rect translate(Pt d) const { return Rect{min + d, max + d}; }
    Rect expand(float by) const { return Rect{{min.x - by, min.y - by}, {max.x + by, max.y + by}}; }
    // The part of this rectangle inside `o`. An empty intersection collapses to a zero-size
    // rectangle, never a reversed one.
    Rect intersect(const Rect& o) const {
        Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
        if (r.max.x < r.min.x) r.max.x = r.min.x;
        if (r.max.y < r.min.y) r.max.y = r.min.y;
        return r;
    }
    Rect union_with(const Rect& o) const {
        return Rect{{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
    }
};

// A movement v limited to [lo, hi]. A reversed range (a rectangle larger than the room it must
// stay in) allows no movement: 0. std::clamp is never called with reversed bounds.
inline float clamp_range(float v, float lo, float hi) {
    if (!(lo <= hi)) return 0.0f;
    return std::clamp(v, lo, hi);
}

// Where the frozen image lies: the window's content rectangle and the image's pixel size.
// s = pixel width / max(screen width, 1) converts points to pixels on both axes.
struct ImageMap {
    Rect screen_rect;
    std::uint32_t width = 0;   // pixels of the frozen image
    std::uint32_t height = 0;

    float scale() const { return float(width) / std::max(screen_rect.width(), 1.0f); }
    Pt to_pixels(Pt p) const {
        const float s = scale();
        return {(p.x - screen_rect.min.x) * s, (p.y - screen_rect.min.y) * s};
    }
};

}  // namespace veltrane
