/*
 * Produces an annotated copy of an image. The entry point copies the pixels, applies the
 * pixelating and blurring marks straight to the copy, then lays a Surface over it and hands that
 * to a Renderer. The Renderer walks the same list several times: for dimming, for gathering
 * obstacles, for highlights and finally for the remaining kinds. Its passes share an obstacle
 * list, which grows as labels are placed, and a running step number. What it draws reaches the
 * copy only when the Surface is finished.
 */
#include "annotate/render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "annotate/colour.h"
#include "annotate/draw.h"
#include "annotate/font.h"
#include "annotate/label.h"
#include "annotate/page_buffer.h"
#include "annotate/pixel_pass.h"
#include "annotate/surface.h"

namespace veltrane {

// A reference of 1920 gives 4.8; 800 or less gives 2 and 3200 or more gives 8.
float stroke_unit(std::uint32_t reference) {
    return std::clamp(float(std::max<std::uint32_t>(reference, 1)) / 400.0f, 2.0f, 8.0f);
}

// Integer division: 1920 gives 12, and anything below 1120 stays at 6.
std::uint32_t blur_radius(std::uint32_t reference) { return std::max<std::uint32_t>(6, reference / 160); }

std::uint32_t cell_size(std::uint32_t width, std::uint32_t height) {
    return std::max<std::uint32_t>(8, std::max(width, height) / 120);
}

// NaN has to be caught before the clamp, since its comparisons are all false and std::clamp would
// hand it back. Infinities do clamp, to lo or hi.
float size_multiplier(const std::optional<float>& size, float lo, float hi) {
    const float v = size.value_or(1.0f);
    return std::isnan(v) ? 1.0f : std::clamp(v, lo, hi);
}

namespace {

// A freehand stroke keeps at most this many points, evenly chosen, so that no list can make the
// rasteriser work without bound.
constexpr std::size_t MAX_PEN_POINTS = 8192;

RectF rect_of(const Area& a) {
    const Area n = normalise_area(a);
    return {n.x, n.y, n.width, n.height};
}

Area area_of(const RectF& r) { return {r.x, r.y, r.width, r.height}; }

// Holds a reference to the surface, which must outlive it. The obstacles and the step counter
// carry over between calls, so one instance serves one draw().
class Renderer {
public:
    Renderer(Surface& surface, float s)
        : surface_(surface), s_(s), w_(float(surface.width())), h_(float(surface.height())) {}

    // The order of passes matters. The spotlight dimming covers everything outside its holes, so
    // it would darken marks drawn before it. Obstacles are gathered before the first label is
    // placed, so a label can also avoid marks that come later in the list. Highlights go under the
    // other marks, wherever they stand in the list.
    void draw(const std::vector<Annotation>& marks) {
        spotlights(marks);
        collect_obstacles(marks);
        for (const Annotation& mark : marks)
            if (const auto* h = std::get_if<Highlight>(&mark)) highlight(*h);
        for (const Annotation& mark : marks) std::visit([this](const auto& m) { this->mark(m); }, mark);
    }

private:
    // The floor applies before the multiplier: with s = 2, 0.42 × 2 = 0.84 is raised to 1.2, and m
    // = 0.5 then gives 0.6.
    float stroke_width(float m) const { return std::max(0.42f * s_, 1.2f) * m; }

    // The written colour, or the automatic one for the background that `sample` reads.
    template <class Sample>
    MarkColour colour(const std::optional<std::string>& text, Sample&& sample) const {
        // The sampler runs only for an automatic colour. The dereference relies on is_auto_colour
        // being true when no colour is given.
        return is_auto_colour(text) ? auto_mark_colour(sample()) : parse_mark_colour(*text);
    }

    void add_label_obstacle(const RectF& box) { obstacles_.push_back(grown(box, 1.5f * s_)); }

    // Keeps a label inside the image with a margin of 1.5 × s.
    RectF clamp_label(float x, float y, float w, float h) const {
        const float m = 1.5f * s_;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. With an image 100 wide, m = 3 and a label 120 wide, the bound would be -23; it
        // becomes 3, so the label starts at the margin and runs over the right edge.
        return {std::clamp(x, m, std::max(m, w_ - w - m)), std::clamp(y, m, std::max(m, h_ - h - m)), w, h};
    }

    void spotlights(const std::vector<Annotation>& marks) {
        std::vector<Surface::Hole> holes;
        bool any = false;
        const float radius = 1.4f * s_;
        for (const Annotation& mark : marks) {
            const auto* sp = std::get_if<Spotlight>(&mark);
            if (!sp) continue;
            // Set before the path is built, so a spotlight that yields no path still dims the
            // image, just without a hole of its own.
            any = true;
            auto p = rounded_box_path(sp->rect, radius);
            if (!p) continue;
            // Inside the rounded box for certain: the rectangle less the corner radius and a
            // pixel of anti-aliasing, in whole pixels.
            const Area a = absolute_area(sp->rect);
            // With s = 2 the inset is 2.8 + 1 = 3.8, so a rectangle from 10 to 110 has its inside
            // from 14 to 106: the near edges round up and the far ones down. The clamps keep the
            // casts to integers in range. A tiny rectangle gives an inverted box, which no tile
            // can lie within.
            const double in = double(radius) + 1;
            const PixelBox inside{std::int64_t(std::ceil(std::clamp(a.x + in, -1e9, 1e9))),
                                  std::int64_t(std::ceil(std::clamp(a.y + in, -1e9, 1e9))),
                                  std::int64_t(std::floor(std::clamp(double(a.x) + a.width - in, -1e9, 1e9))),
                                  std::int64_t(std::floor(std::clamp(double(a.y) + a.height - in, -1e9, 1e9)))};
            holes.push_back({std::move(*p), inside});
        }
        if (any) surface_.fill_outside(holes, MarkColour{0, 0, 0, SPOTLIGHT_DIM});
    }

    // An arrow counts only with a small square round its tip, and a step with a fixed square that
    // ignores its size. Text, lines and pen strokes add nothing here; text adds its box once
    // drawn.
    void collect_obstacles(const std::vector<Annotation>& marks) {
        const float g = 3 * s_;
        for (const Annotation& mark : marks) {
            std::optional<RectF> r;
            if (const auto* c = std::get_if<Callout>(&mark))
                r = rect_of(c->target);
            else if (const auto* b = std::get_if<Box>(&mark))
                r = rect_of(b->rect);
            else if (const auto* e = std::get_if<Ellipse>(&mark))
                r = rect_of(e->rect);
            else if (const auto* h = std::get_if<Highlight>(&mark))
                r = rect_of(h->rect);
            else if (const auto* sp = std::get_if<Spotlight>(&mark))
                r = rect_of(sp->rect);
            else if (const auto* a = std::get_if<Arrow>(&mark))
                r = RectF{a->to[0] - 4, a->to[1] - 4, 8, 8};
            else if (const auto* st = std::get_if<Step>(&mark))
                r = RectF{st->x - 12, st->y - 12, 24, 24};
            if (r) obstacles_.push_back(grown(*r, g));
        }
    }

    void highlight(const Highlight& h) {
        const MarkColour c = is_auto_colour(h.color) ? auto_highlight_colour(average_colour(surface_, h.rect))
                                                     : parse_mark_colour(*h.color);
        if (auto p = rounded_box_path(h.rect, 0.8f * s_)) fill_path_colour(surface_, *p, c.with_alpha(HIGHLIGHT_ALPHA));
    }

    // A label placed next to `target`, with its pointer, and remembered as an obstacle.
    void placed_label(const std::string& text, const RectF& target, std::optional<CalloutSide> side,
                      const MarkColour& c, float m) {
        const TextLayout layout = layout_text(text, 1.0f, s_);
        // Reads the obstacles before this label joins them. The pointer is drawn next and the box
        // after it, so the box covers the pointer where they overlap.
        const RectF box = place_label({surface_, obstacles_, s_}, target, side, c, layout.width, layout.height);
        draw_label_pointer(surface_, box, target, c, s_, m);
        draw_label_box(layout, surface_, box, c, s_);
        add_label_obstacle(box);
    }

    // These four kinds are dealt with before the last pass; the empty overloads only let
    // std::visit compile for them.
    void mark(const Highlight&) {}
    void mark(const Redact&) {}
    void mark(const Blur&) {}
    void mark(const Spotlight&) {}

    void mark(const Callout& m) {
        const MarkColour c = colour(m.color, [&] { return auto_colour_for_area(surface_, m.target, s_); });
        const RectF outline = grown(rect_of(m.target), 1.6f * s_);
        if (auto p = rounded_box_path(area_of(outline), 1.4f * s_))
            stroke_path_colour(surface_, *p, c, stroke_width(1));
        // The label is placed against the grown outline rather than the bare target, so it keeps
        // clear of the stroke.
        placed_label(m.text, outline, m.side, c, 1.0f);
    }

    void mark(const Arrow& m) {
        const float mul = size_multiplier(m.size, 0.5f, 4.0f);
        const MarkColour c = colour(m.color, [&] { return auto_colour_for_line(surface_, m.from, m.to); });
        draw_arrow(surface_, m.from, m.to, c, s_, mul);
        if (!m.label) return;
        const TextLayout layout = layout_text(*m.label, 1.0f, s_);
        const float w = layout.width, h = layout.height;
        const float dx = m.from[0] - m.to[0], dy = m.from[1] - m.to[1];
        // The lower limit avoids a division by zero when both ends coincide; the label is then
        // centred on that point.
        const float len = std::max(std::hypot(dx, dy), 0.001f);
        // Puts the label beyond the tail, pointing away from the tip. From (100, 50) to (40, 50)
        // with s = 2 and a label 80 wide, cx = 100 + 1 × (2 + 40) = 142, so the box starts at 102,
        // s pixels past the tail.
        const float cx = m.from[0] + dx / len * (s_ + w / 2), cy = m.from[1] + dy / len * (s_ + h / 2);
        // Obstacles are not consulted for this label, but it becomes one for those that follow.
        const RectF box = clamp_label(cx - w / 2, cy - h / 2, w, h);
        draw_label_box(layout, surface_, box, c, s_);
        add_label_obstacle(box);
    }

    void mark(const Box& m) {
        const float mul = size_multiplier(m.size, 0.5f, 4.0f);
        const MarkColour c = colour(m.color, [&] { return auto_colour_for_area(surface_, m.rect, s_); });
        if (auto p = rounded_box_path(m.rect, 1.4f * s_)) stroke_path_colour(surface_, *p, c, stroke_width(mul));
        if (m.label) placed_label(*m.label, grown(rect_of(m.rect), 1.6f * s_), std::nullopt, c, mul);
    }

    void mark(const Ellipse& m) {
        const float mul = size_multiplier(m.size, 0.5f, 4.0f);
        const MarkColour c = colour(m.color, [&] { return auto_colour_for_area(surface_, m.rect, s_); });
        const RectF r = rect_of(m.rect);
        Path p;
        p.oval(r.x, r.y, double(r.x) + r.width, double(r.y) + r.height);
        stroke_path_colour(surface_, p, c, stroke_width(mul));
    }

    void mark(const Text& m) {
        const float mul = size_multiplier(m.size, 0.5f, 3.0f);
        const TextLayout layout = layout_text(m.text, mul, s_);
        const RectF box = clamp_label(m.x, m.y, layout.width, layout.height);
        // Sampled under the clamped box, so the layout and the position must be known first.
        const MarkColour c = colour(m.color, [&] { return average_colour(surface_, area_of(box)); });
        draw_label_box(layout, surface_, box, c, s_);
        add_label_obstacle(box);
    }

    void mark(const Line& m) {
        const float mul = size_multiplier(m.size, 0.5f, 4.0f);
        const MarkColour c = colour(m.color, [&] { return auto_colour_for_line(surface_, m.from, m.to); });
        Path p;
        p.move_to(m.from[0], m.from[1]);
        p.line_to(m.to[0], m.to[1]);
        stroke_path_colour(surface_, p, c, stroke_width(mul) * 1.2f);
    }

    void mark(const Pen& m) {
        // front(), back() and points[0] below need at least one point.
        if (m.points.empty()) return;
        const float mul = size_multiplier(m.size, 0.5f, 4.0f);
        const MarkColour c =
            colour(m.color, [&] { return auto_colour_for_line(surface_, m.points.front(), m.points.back()); });
        Path p;
        const std::size_t n = m.points.size();
        p.move_to(m.points[0][0], m.points[0][1]);
        if (n == 1) {
            // A lone point becomes a very short segment, which the round caps turn into a dot.
            p.line_to(double(m.points[0][0]) + 0.1, m.points[0][1]);
        } else if (n <= MAX_PEN_POINTS) {
            for (std::size_t i = 1; i < n; ++i) p.line_to(m.points[i][0], m.points[i][1]);
        } else {
            for (std::size_t k = 1; k < MAX_PEN_POINTS; ++k) {
                // Multiplying before dividing spreads the picks evenly and lands the last one, k =
                // 8191, exactly on n - 1. With 16383 points every second one is kept.
                const Point& q = m.points[k * (n - 1) / (MAX_PEN_POINTS - 1)];
                p.line_to(q[0], q[1]);
            }
        }
        stroke_path_colour(surface_, p, c, stroke_width(mul) * 1.4f);
    }

    void mark(const Step& m) {
        const float mul = size_multiplier(m.size, 0.5f, 3.0f);
        const std::uint32_t shown = m.number.value_or(next_step_);
        // An explicit number also moves the counter: steps given as none, 5, none show 1, 5, 6. At
        // the largest value it stays put instead of wrapping to 0.
        next_step_ = shown == std::numeric_limits<std::uint32_t>::max() ? shown : shown + 1;
        const float r = 3 * s_ * mul;
        const MarkColour c = colour(m.color, [&] {
            return average_colour(surface_, {m.x - r, m.y - r, 2 * r, 2 * r});
        });
        const float shadow_alpha[3] = {0.12f, 0.07f, 0.04f};
        // Three ever larger and fainter discs, shifted down by half of s, overlap into a soft
        // shadow. They must come before the disc that covers their middle.
        for (int k = 1; k <= 3; ++k) {
            Path d;
            d.circle(m.x, m.y + 0.5 * s_, r + 0.35 * s_ * k);
            fill_path_colour(surface_, d, MarkColour{0, 0, 0, shadow_alpha[k - 1]});
        }
        Path disc;
        disc.circle(m.x, m.y, r);
        fill_path_colour(surface_, disc, c);
        const MarkColour ring = relative_luminance(c) <= 0.5 ? MarkColour{1, 1, 1, 0.55f} : MarkColour{0, 0, 0, 0.3f};
        stroke_path_colour(surface_, disc, ring, 0.4f * s_);

        const std::string digits = std::to_string(shown);
        // Two or more digits get a smaller size to fit the disc: with r = 12, "9" is set at 13.8
        // and "10" at 11.4.
        const double fs = r * (digits.size() == 1 ? 1.15 : 0.95);
        BuiltinFont* font = BuiltinFont::get();
        const double cap = font ? font->cap_height() : 700.0;
        const double upem = font ? font->units_per_em() : 1000.0;
        Path glyphs;
        // The baseline lies half a cap height below the centre, which centres the digits
        // vertically. With the fallback metrics and a size of 13.8 that is 700 × 0.0138 / 2 = 4.83
        // pixels.
        add_text_outlines(glyphs, digits, m.x - text_width(digits, fs) / 2, m.y + cap * (fs / upem) / 2, fs,
                          surface_.width());
        fill_path_colour(surface_, glyphs, text_colour_on(c));
    }

    Surface& surface_;
    float s_, w_, h_;
    // Areas that place_label is given to avoid: first the marks' own, then each label's box as it
    // is drawn.
    std::vector<RectF> obstacles_;
    std::uint32_t next_step_ = 1;
};

}  // namespace

// The input image is left untouched, and on failure the partly drawn copy is dropped.
Result<Image> render_annotations(const Image& image, const std::vector<Annotation>& marks, std::uint32_t reference) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail("image is empty");
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba = copy_in_large_pages(image.rgba);
    const std::uint32_t b = blur_radius(reference), cell = cell_size(image.width, image.height);
    // Runs before the Surface exists, because the Surface reads its pixels from `out`. It also
    // means these marks alter only the picture, not other annotations, wherever they stand in the
    // list.
    for (const Annotation& mark : marks) {
        if (const auto* r = std::get_if<Redact>(&mark))
            pixelate(out, r->rect, cell);
        else if (const auto* bl = std::get_if<Blur>(&mark))
            box_blur(out, bl->rect, b, 3 * b);
    }
    auto surface = Surface::over(out);
    if (!surface) return fail(surface.error());
    Renderer(**surface, stroke_unit(reference)).draw(marks);
    // Without this call `out` would hold none of the drawing.
    if (auto done = (*surface)->finish(); !done) return fail(done.error());
    return out;
}

}  // namespace veltrane
