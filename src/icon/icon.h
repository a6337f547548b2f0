#pragma once
// The application icon, drawn from vector shapes at any size.
#include <cstdint>

#include "annotate/colour.h"
#include "annotate/surface.h"
#include "base/error.h"
#include "image/image.h"

namespace veltrane {

// The 110 × 110 unit grid mapped onto S × S pixels with a margin of 0.06 × S.
struct IconTransform {
    double margin, scale;
    explicit IconTransform(std::uint32_t size) : margin(0.06 * size), scale(0.008 * size) {}
    double x(double u) const { return margin + scale * u; }
    double y(double v) const { return margin + scale * v; }
};

inline constexpr std::uint32_t ICON_MAX_SIZE = 16384;

// Fills a path built in grid units (mapped through the transform), optionally through a clip
// mask path (also in grid units). A path of fewer than two commands draws nothing.
void fill_icon_shape(const IconTransform& t, Surface& surface, const Path& grid_path, const MarkColour& colour,
                     const Path* grid_clip = nullptr);

// The icon as size × size straight-alpha RGBA; "icon size must be > 0" for 0 or a size too large
// for a drawing surface.
Result<Image> app_icon_rgba(std::uint32_t size);
// The size of the windows' and the tray's icon, which comes ready-made (drawn at build time).
inline constexpr std::uint32_t WINDOW_ICON_SIZE = 64;

// The same, always drawn (what the ready-made one was made with).
Result<Image> draw_app_icon_rgba(std::uint32_t size);

}  // namespace veltrane
