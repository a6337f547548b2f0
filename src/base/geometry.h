#pragma once
// The one family of points, sizes and rectangles every layer uses: a point or vector in points
// (Vec2), a rectangle in points by its corners (Rect), a size in points (SizeF) or pixels
// (PixelSize), a point and a rectangle of whole pixels on the X screen (ScreenPoint,
// ScreenRect) and a rectangle of whole pixels in a picture (PixelRect). ui::Vec2,
// ui::WheelVec and the overlay's Pt are names of Vec2.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace veltrane {

// A point or a vector, in points (or whatever unit its user says).
struct Vec2 {
    float x = 0, y = 0;
    bool operator==(const Vec2&) const = default;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }

// A rectangle by its minimum (top-left) and maximum (bottom-right) corners. The default one is
// empty: minimum +inf, maximum -inf.
struct Rect {
    Vec2 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Vec2 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    bool operator==(const Rect&) const = default;

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    // Edges count as inside.
    bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    // The rectangle spanned by two corners, normalised.
    static Rect spanning(Vec2 a, Vec2 b) {
        return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
    }
    static Rect from_size(Vec2 min, float w, float h) { return {min, {min.x + w, min.y + h}}; }

    Rect normalised() const { return spanning(min, max); }
    Rect translate(Vec2 d) const { return Rect{min + d, max + d}; }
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

// A size in points.
struct SizeF {
    float width = 0, height = 0;
    bool operator==(const SizeF&) const = default;
};

// A size in whole pixels.
struct PixelSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A point of whole pixels on the X screen (root coordinates).
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A rectangle of whole pixels on the X screen: its top-left corner and its size.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenRect&) const = default;

    bool empty() const { return width == 0 || height == 0; }
    // The part of this rectangle inside `o`; all zero when they do not overlap. Computed in 64
    // bits: no corner overflows.
    ScreenRect intersect(const ScreenRect& o) const {
        const std::int64_t x0 = std::max<std::int64_t>(x, o.x), y0 = std::max<std::int64_t>(y, o.y);
        const std::int64_t x1 = std::min(std::int64_t(x) + width, std::int64_t(o.x) + o.width);
        const std::int64_t y1 = std::min(std::int64_t(y) + height, std::int64_t(o.y) + o.height);
        if (x1 <= x0 || y1 <= y0) return {};
        return {std::int32_t(x0), std::int32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
    }
};

// A rectangle of whole pixels in a picture: its top-left corner and its size.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

}  // namespace veltrane
