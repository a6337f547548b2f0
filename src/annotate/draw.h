#pragma once
// Drawing helpers shared by the renderer, the labels, the icon and the background composer.
#include <optional>

#include "annotate/annotation.h"
#include "annotate/colour.h"
#include "annotate/surface.h"

namespace veltrane {

// A label box or target: x, y, width, height in pixels.
struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectF&) const = default;
};

inline constexpr double CORNER_KAPPA = 0.5523;

// A closed rounded rectangle; the radius is reduced to half the width and half the height.
// Nothing when a coordinate is not finite.
std::optional<Path> rounded_rect_path(float x, float y, float width, float height, float radius);
// The same for the rectangle normalised first (absolute sizes, not raised to 1).
std::optional<Path> rounded_box_path(const Area& rect, float radius);

void fill_path_colour(Surface& surface, const Path& path, const MarkColour& colour);
void stroke_path_colour(Surface& surface, const Path& path, const MarkColour& colour, float width);

// An arrow with an open chevron head whose tip is at `to`; s is the stroke unit, m the size.
void draw_arrow(Surface& surface, Point from, Point to, const MarkColour& colour, float s, float m);
// An arrow from a label box towards its target, when they are far enough apart.
void draw_label_pointer(Surface& surface, const RectF& label, const RectF& target, const MarkColour& colour, float s,
                        float m);

}  // namespace veltrane
