/*
 * Fits rectangles and marks to an image's pixels: a crop rectangle is clamped to the image before
 * crop_image runs, and a mark's coordinates are multiplied in place. Neither keeps state or
 * depends on the other.
 */
#include "mcp/image_ops.h"

#include "image/codec.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace veltrane::mcp {

std::optional<Image> crop_rgba(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
    // Clamping the start first keeps the unsigned subtraction from wrapping: in an image 100 wide,
    // x 90 and width 50 leave 10 columns, and x 120 leaves none.
    const std::uint32_t x0 = std::min(x, image.width);
    const std::uint32_t w = std::min(width, image.width - x0);
    const std::uint32_t y0 = std::min(y, image.height);
    const std::uint32_t h = std::min(height, image.height - y0);
    if (w == 0 || h == 0) return std::nullopt;
    return crop_image(image, x0, y0, w, h);
}

namespace {
void scale(Area& a, float s) {
    a.x *= s;
    a.y *= s;
    a.width *= s;
    a.height *= s;
}
void scale(Point& p, float s) {
    p[0] *= s;
    p[1] *= s;
}
}  // namespace

void scale_annotation(Annotation& mark, float s) {
    std::visit(
        [s](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Callout>) {
                scale(m.target, s);
            } else if constexpr (std::is_same_v<T, Arrow> || std::is_same_v<T, Line>) {
                scale(m.from, s);
                scale(m.to, s);
            } else if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Step>) {
                m.x *= s;
                m.y *= s;
            } else if constexpr (std::is_same_v<T, Pen>) {
                for (auto& p : m.points) scale(p, s);
            } else {
                // Mark types not named above must have a `rect` that scale accepts, or this won't
                // compile.
                scale(m.rect, s);
            }
        },
        mark);
}

}  // namespace veltrane::mcp
