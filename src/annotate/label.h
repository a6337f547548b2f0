#pragma once
// Label text: layout with the built-in font, the label box, and where a label goes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/annotation.h"
#include "annotate/colour.h"
#include "annotate/draw.h"
#include "annotate/surface.h"

namespace veltrane {

// Up to three lines of label text with their font size and box size.
struct TextLayout {
    std::vector<std::string> lines;  // one to three
    float font_size = 0;
    float width = 0;   // widest line + 1.5 × font_size
    float height = 0;  // lines × 1.3 × font_size + 0.6 × font_size
};

// Wraps the words of `text` at 14 × font size, font size = 3.4 × s × size_factor.
TextLayout layout_text(std::string_view text, float size_factor, float stroke_unit);

// A rounded label box with a soft shadow and the lines centred in it.
void draw_label_box(const TextLayout& layout, Surface& surface, const RectF& box, const MarkColour& colour,
                    float stroke_unit);

// Draws `text` with the built-in font: the pen starts at (x, baseline) and advances without
// kerning. Adds the outlines to `path`; characters far outside the surface are skipped.
void add_text_outlines(Path& path, std::string_view text, double x, double baseline, double font_size,
                       double visible_right);

// What place_label reads: the pixels under the candidates, the marks and labels to keep clear of.
struct LabelContext {
    const PixelReader& pixels;
    const std::vector<RectF>& obstacles;
    float stroke_unit;
};

inline constexpr float LABEL_DISTANCES[5] = {1, 1.8f, 2.8f, 4.2f, 6};

// The label box of size (w, h) next to `target`, in a calm spot clear of the obstacles.
RectF place_label(const LabelContext& ctx, const RectF& target, std::optional<CalloutSide> side,
                  const MarkColour& colour, float w, float h);

// A rectangle grown by d on every side.
inline RectF grown(const RectF& r, float d) { return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d}; }

}  // namespace veltrane
