#pragma once
// Draws a list of marks onto a copy of an image.
#include <cstdint>
#include <optional>
#include <vector>

#include "annotate/annotation.h"
#include "base/error.h"
#include "image/image.h"

namespace veltrane {

inline constexpr float SPOTLIGHT_DIM = 0.55f;

// Lengths derived from the reference size R (the longer side of the whole screenshot).
float stroke_unit(std::uint32_t reference);                          // clamp(max(R, 1) / 400, 2, 8)
std::uint32_t blur_radius(std::uint32_t reference);                  // max(6, R / 160)
std::uint32_t cell_size(std::uint32_t width, std::uint32_t height);  // max(8, max(W, H) / 120)

// A mark's size multiplier: `size` (1 when absent or not a number) clamped to [lo, hi].
float size_multiplier(const std::optional<float>& size, float lo, float hi);

// The marks drawn in list order on a copy of the image; lengths scale with `reference`.
// Errors: "image is empty", "render failed".
Result<Image> render_annotations(const Image& image, const std::vector<Annotation>& marks, std::uint32_t reference);

}  // namespace veltrane
