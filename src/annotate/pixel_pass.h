#pragma once
// The pixel marks, worked on raw RGBA bytes: pixelation and box blur.
#include <cstdint>

#include "annotate/annotation.h"
#include "image/image.h"

namespace veltrane {

// Whole-pixel range of a rectangle (normalised, truncated, clipped to the image): [x0, x1) × [y0, y1).
struct PixelRange {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
PixelRange pixel_range(const Area& rect, std::uint32_t width, std::uint32_t height);

// Every cell × cell block of the rectangle (cut at its right and bottom ends) becomes the
// truncated average of its pixels, all four channels.
void pixelate(Image& image, const Area& rect, std::uint32_t cell);

// Three rounds of horizontal then vertical box blur of radius `radius` over R, G and B, reading
// the rectangle grown by `margin` (clipped), writing back only the rectangle. Alpha is kept.
void box_blur(Image& image, const Area& rect, std::uint32_t radius, std::uint32_t margin);

}  // namespace veltrane
