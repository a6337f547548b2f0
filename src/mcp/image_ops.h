#pragma once
// Pixel-coordinate helpers of the image tools.
#include <cstdint>
#include <optional>

#include "annotate/annotation.h"
#include "image/image.h"

namespace veltrane::mcp {

// The part of the image inside the rectangle (cut at the right and bottom edges), or nothing
// when the two do not overlap.
std::optional<Image> crop_rgba(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height);

// Multiplies every coordinate of the mark (not its sizes, numbers or texts) by `scale`.
void scale_annotation(Annotation& mark, float scale);

}  // namespace veltrane::mcp
