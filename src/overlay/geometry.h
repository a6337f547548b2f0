#pragma once
// The overlay's point (base/geometry.h's Vec2, in points of the overlay window) and the mapping
// from points to pixels of the frozen image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/geometry.h"

namespace veltrane {

using Pt = Vec2;  // a point in points of the overlay window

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
    PixelSize pixels;  // of the frozen image

    float scale() const { return float(pixels.width) / std::max(screen_rect.width(), 1.0f); }
    Pt to_pixels(Pt p) const {
        const float s = scale();
        return {(p.x - screen_rect.min.x) * s, (p.y - screen_rect.min.y) * s};
    }
};

}  // namespace veltrane
