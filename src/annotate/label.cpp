/*
 * Lays out label text, finds a place for the label and draws it. The layout breaks the text into
 * at most three lines and fixes the font and box size; placement scores boxes of a given size
 * around the target and returns the one with the lowest score; drawing paints shadow, box and
 * centred text from the same layout. Layout and drawing take their advances from the same
 * thread-local font, so the measured widths match the pen positions. Without a readable font the
 * box is still drawn, but without text.
 */
#include "annotate/label.h"

#include <algorithm>
#include <cmath>

#include "annotate/font.h"
#include "base/numeric.h"
#include "base/text.h"

namespace veltrane {

namespace {

// Width of a text in font units (the fallback counts 0.55 em per character).
struct Measure {
    // Fetched once per layout. The fallback pair of 1000 and 550 gives the same 0.55 em per
    // character as text_width.
    BuiltinFont* font = BuiltinFont::get();
    double upem() const { return font ? font->units_per_em() : 1000.0; }
    double units(std::string_view text) const {
        double u = 0;
        for_each_char(text, [&](char32_t c) { u += font ? font->advance(c) : 550.0; });
        return u;
    }
};

}  // namespace

TextLayout layout_text(std::string_view text, float size_factor, float stroke_unit) {
    TextLayout out;
    out.font_size = 3.4f * stroke_unit * size_factor;
    const double fs = out.font_size;
    const Measure m;
    // Comparing in font units makes the line breaks independent of the font size.
    const double max_units = 14.0 * m.upem();  // 14 × font size, in font units
    const double space = m.units(" ");

    std::vector<double> widths;  // per line, font units
    bool more = false;           // a fourth line would have started
    std::size_t i = 0;
    // The next maximal run of characters that are not white space.
    auto next_word = [&]() -> std::optional<std::string_view> {
        // Consumes one character, leaves its start in `at` and tells whether it is white space. An
        // invalid byte counts as part of a word, and stepping over it keeps the loops moving.
        auto step = [&](std::size_t& at) {
            at = i;
            auto c = decode_utf8(text, i);
            if (!c) ++i;
            return c && is_unicode_white_space(*c);
        };
        std::size_t start = 0, at = 0;
        bool found = false;
        while (i < text.size() && !found)
            if (!step(at)) found = true, start = at;
        if (!found) return std::nullopt;
        std::size_t end = i;
        while (i < text.size()) {
            if (step(at)) {
                // i already stands behind the white space, so the word ends where that character
                // began.
                end = at;
                break;
            }
            end = i;
        }
        return text.substr(start, end - start);
    };
    while (!more) {
        const auto next = next_word();
        if (!next) break;
        const std::string_view word = *next;
        const double wu = m.units(word);
        // Greedy filling: with 1000 units per em the limit is 14000, so 9000 + 250 + 4800 starts a
        // new line. A single word wider than the limit is not broken; it gets a line of its own
        // and widens the box.
        if (!out.lines.empty() && widths.back() + space + wu <= max_units) {
            out.lines.back() += ' ';
            out.lines.back() += word;
            widths.back() += space + wu;
        } else if (out.lines.size() == 3) {
            more = true;
        } else {
            out.lines.emplace_back(word);
            widths.push_back(wu);
        }
    }
    if (more) {
        // The ellipsis is added without a fit test, so the line is measured again and the box
        // grows with it.
        out.lines.back() += "\u2026";
        widths.back() = m.units(out.lines.back());
    }
    // Empty or blank text still yields one line; max_element below needs an element to point at.
    if (out.lines.empty()) {
        out.lines.emplace_back();
        widths.push_back(0);
    }
    const double widest = *std::max_element(widths.begin(), widths.end());
    // The padding is 0.75 × font size at each side. At size 20, two lines with a widest of 5 em
    // give 100 + 30 = 130 by 52 + 12 = 64.
    out.width = float(widest * fs / m.upem() + 1.5 * fs);
    out.height = float(double(out.lines.size()) * 1.3 * fs + 0.6 * fs);
    return out;
}

void add_text_outlines(Path& path, std::string_view text, double x, double baseline, double font_size,
                       double visible_right) {
    BuiltinFont* font = BuiltinFont::get();
    // Written as a negated comparison so that a NaN font size is refused too.
    if (!font || !std::isfinite(x) || !std::isfinite(baseline) || !(font_size > 0)) return;
    const double scale = font_size / font->units_per_em();
    GlyphPathBuilder b{path, x, baseline, scale};
    const double margin = 2 * font_size;
    for_each_char(text, [&](char32_t c) {
        // This return leaves the lambda for one character only, but the pen stays put, so the
        // following characters stop here as well. Characters left of the surface are skipped below
        // while the pen still advances.
        if (b.x > visible_right + margin) return;  // the rest lies beyond the surface
        const double adv = font->advance(c) * scale;
        if (b.x + adv >= -margin) font->add_outline(c, b);
        b.x += adv;
    });
}

void draw_label_box(const TextLayout& layout, Surface& surface, const RectF& box, const MarkColour& colour, float s) {
    const float fs = layout.font_size;
    const float x = box.x, y = box.y, w = box.width, h = box.height;
    // One line gets fully rounded ends; several lines get a radius tied to the font size.
    const float cr = layout.lines.size() == 1 ? 0.5f * h : 0.6f * fs;
    const float d = 0.35f * s, o = 0.5f * s;
    const float shadow_alpha[3] = {0.1f, 0.06f, 0.035f};
    // Three ever larger and fainter boxes make a soft shadow. For s = 10 they grow by 3.5, 7 and
    // 10.5 and sit 5 pixels lower; the radius grows along, which keeps the corners concentric.
    for (int k = 1; k <= 3; ++k) {
        const float g = d * float(k);
        if (auto p = rounded_rect_path(x - g, y - g + o, w + 2 * g, h + 2 * g, cr + g))
            fill_path_colour(surface, *p, MarkColour{0, 0, 0, shadow_alpha[k - 1]});
    }
    if (auto p = rounded_rect_path(x, y, w, h, cr)) fill_path_colour(surface, *p, colour);

    BuiltinFont* font = BuiltinFont::get();
    if (!font) return;
    const double lh = 1.3 * fs;
    const double top = y + (h - double(layout.lines.size()) * lh) / 2;
    // Half the sum is the middle of the ascender-descender span above the baseline, as the
    // descender is normally negative. With 900, -300 and 1000 units per em, size 20 moves the
    // baseline 6 pixels below the line's centre.
    const double centre_to_baseline = (font->ascender() + font->descender()) / 2.0 * fs / font->units_per_em();
    Path glyphs;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        const std::string& line = layout.lines[i];
        const double pen = x + (w - text_width(line, fs)) / 2;
        const double baseline = top + (double(i) + 0.5) * lh + centre_to_baseline;
        add_text_outlines(glyphs, line, pen, baseline, fs, surface.width());
    }
    fill_path_colour(surface, glyphs, text_colour_on(colour));
}

namespace {

// Strict comparisons: boxes that merely touch do not overlap, whereas contains() below counts
// points on the edge.
bool overlaps(const RectF& a, const RectF& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool contains(const RectF& r, double px, double py) {
    return px >= r.x && px <= r.x + r.width && py >= r.y && py <= r.y + r.height;
}

double luma(const Rgba8& p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// How busy the pixels under a label are, and how close their colour is to the label's.
double calmness_score(const PixelReader& px, const RectF& label, const MarkColour& colour, float s) {
    const double bx = label.x - s, by = label.y - s;
    const double bw = std::max(std::fabs(label.width), 1.0f) + 2.0 * s;
    const double bh = std::max(std::fabs(label.height), 1.0f) + 2.0 * s;
    // Samples lie an eighth of the shorter side apart, and each is compared with a pixel half a
    // step to the right and below. A probe area 24 high gives q = 3 and half = 1.
    const std::int64_t q = std::max<std::int64_t>(2, to_i64(std::min(bw, bh)) / 8);
    const std::int64_t half = q / 2;
    const std::int64_t W = px.width(), H = px.height();
    // Grid positions from the truncated corner while inside the box; only those inside the image.
    const std::int64_t x0 = to_i64(bx), y0 = to_i64(by);
    auto first = [&](std::int64_t start) { return first_grid_position(start, q); };
    auto last_x = std::min<double>(bx + bw, double(W));
    auto last_y = std::min<double>(by + bh, double(H));
    double sum = 0, sum2 = 0, edges = 0;
    std::uint64_t n = 0;
    for (std::int64_t y = first(y0); double(y) < last_y; y += q) {
        for (std::int64_t x = first(x0); double(x) < last_x; x += q) {
            const double l = luma(px.rgba_at(std::uint32_t(x), std::uint32_t(y)));
            // At the image border the pixel is compared with itself, which adds no edge and avoids
            // reading outside.
            const double lr = x + half < W ? luma(px.rgba_at(std::uint32_t(x + half), std::uint32_t(y))) : l;
            const double lb = y + half < H ? luma(px.rgba_at(std::uint32_t(x), std::uint32_t(y + half))) : l;
            sum += l;
            sum2 += l * l;
            edges += std::fabs(l - lr) + std::fabs(l - lb);
            ++n;
        }
    }
    // A box without any sample scores worse than the 500 for covering something.
    if (n == 0) return 1000;
    const double mean = sum / double(n);
    // Rounding can push the variance of a flat area slightly below zero, and the root would then
    // be NaN.
    const double sd = std::sqrt(std::max(sum2 / double(n) - mean * mean, 0.0));
    const double e = edges / double(n);
    const Rgb avg = average_colour(px, {float(bx), float(by), float(bw), float(bh)}).value_or(Rgb{255, 255, 255});
    const double dr = colour.r * 255.0 - avg[0], dg = colour.g * 255.0 - avg[1], db = colour.b * 255.0 - avg[2];
    // A flat area whose colour is 140 or more away from the label's scores 0; a flat area of the
    // label's own colour scores 140.
    return 1.5 * e + 0.5 * sd + std::max(0.0, 140.0 - std::sqrt(dr * dr + dg * dg + db * db));
}

struct Dir {
    int x, y;
};
// Image y grows downwards, so ABOVE is -1.
constexpr Dir RIGHT{1, 0}, LEFT{-1, 0}, BELOW{0, 1}, ABOVE{0, -1};
constexpr Dir ABOVE_RIGHT{1, -1}, ABOVE_LEFT{-1, -1}, BELOW_RIGHT{1, 1}, BELOW_LEFT{-1, 1};

// Order matters: place_label keeps the earlier of equal scores and, when a side is given, charges
// extra for directions after the first.
std::vector<Dir> directions(std::optional<CalloutSide> side) {
    if (!side) return {RIGHT, LEFT, BELOW, ABOVE, ABOVE_RIGHT, ABOVE_LEFT, BELOW_RIGHT, BELOW_LEFT};
    switch (*side) {
        case CalloutSide::Left: return {LEFT, ABOVE_LEFT, BELOW_LEFT};
        case CalloutSide::Right: return {RIGHT, ABOVE_RIGHT, BELOW_RIGHT};
        case CalloutSide::Top: return {ABOVE, ABOVE_LEFT, ABOVE_RIGHT};
        case CalloutSide::Bottom: return {BELOW, BELOW_LEFT, BELOW_RIGHT};
    }
    return {};
}

}  // namespace

RectF place_label(const LabelContext& ctx, const RectF& target, std::optional<CalloutSide> side,
                  const MarkColour& colour, float w, float h) {
    const float s = ctx.stroke_unit;
    const float W = float(ctx.pixels.width()), H = float(ctx.pixels.height());
    const float ctx_x = target.x + target.width / 2, ctx_y = target.y + target.height / 2;
    const float htx = target.width / 2, hty = target.height / 2;
    const float hlx = w / 2, hly = h / 2;
    const std::vector<Dir> dirs = directions(side);
    struct Candidate {
        RectF box;
        double moved;  // how far clamping pulled it
    };
    std::vector<Candidate> candidates;
    candidates.reserve(dirs.size() * 5);
    for (const Dir d : dirs) {
        for (int i = 0; i < 5; ++i) {
            const float g = LABEL_DISTANCES[i] * 7 * s;
            // Moves from centre to centre, then back to the label's left edge. With the target
            // centred at 100 and 40 wide, a label 60 wide and a gap of 10, RIGHT gives 100 + 60 -
            // 30 = 130, 10 pixels beyond the target's edge at 120.
            const float px = ctx_x + (htx + hlx + g) * float(d.x) - hlx;
            const float py = ctx_y + (hty + hly + g) * float(d.y) - hly;
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp does not allow; a label too wide for the image sits at the left margin.
            const float x = std::clamp(px, 1.5f * s, std::max(1.5f * s, W - w - 1.5f * s));
            const float y = std::clamp(py, 1.5f * s, std::max(1.5f * s, H - h - 1.5f * s));
            candidates.push_back({{x, y, w, h}, std::fabs(double(x) - px) + std::fabs(double(y) - py)});
        }
    }
    // Only obstacles within reach of some candidate or of the leader lines can matter; the
    // others are dropped once, so many marks cost little per label.
    RectF reach = target;
    for (const Candidate& c : candidates) {
        const float x0 = std::min(reach.x, c.box.x), y0 = std::min(reach.y, c.box.y);
        const float x1 = std::max(reach.x + reach.width, c.box.x + c.box.width);
        const float y1 = std::max(reach.y + reach.height, c.box.y + c.box.height);
        reach = {x0, y0, x1 - x0, y1 - y0};
    }
    reach = grown(reach, 1);
    struct Near {
        RectF rect;
        bool on_target;  // overlaps the target itself: leader lines may cross it
    };
    // With a NaN in reach the comparisons in overlaps() are false and obstacles would be lost, so
    // an unbounded reach keeps them all.
    const bool bounded = std::isfinite(reach.x) && std::isfinite(reach.y) && std::isfinite(reach.x + reach.width) &&
                         std::isfinite(reach.y + reach.height);
    std::vector<Near> near;
    for (const RectF& o : ctx.obstacles)
        if (!bounded || overlaps(o, reach)) near.push_back({o, overlaps(o, target)});

    RectF best{};
    double best_score = 0;
    bool have = false;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        // Relies on five candidates per direction being pushed in order: k = 7 is the second
        // direction at distance index 2.
        const std::size_t di = k / 5;
        const int i = int(k % 5);
        const Dir d = dirs[di];
        const RectF& label = candidates[k].box;
        double score = calmness_score(ctx.pixels, label, colour, s);
        // The penalties other than covering add up to at most 20 + 4 + 6 + 20 + 60 = 110, so the
        // 500 for covering decides unless the pixels under the boxes differ greatly.
        score += 5.0 * i;
        if (d.x != 0 && d.y != 0) score += 4;
        if (side && di != 0) score += 6;
        if (candidates[k].moved > 1) score += 20;
        bool covers = overlaps(label, target);
        for (std::size_t j = 0; j < near.size() && !covers; ++j) covers = overlaps(label, near[j].rect);
        if (covers) score += 500;
        const double clx = label.x + w / 2.0, cly = label.y + h / 2.0;
        bool crosses = false;
        for (std::size_t j = 0; j < near.size() && !crosses; ++j) {
            if (near[j].on_target) continue;
            // Probes the line between the two centres at t = 0.1 to 0.9, leaving out both ends.
            for (int q = 1; q <= 9 && !crosses; ++q) {
                const double t = q / 10.0;
                crosses = contains(near[j].rect, clx + t * (ctx_x - clx), cly + t * (ctx_y - cly));
            }
        }
        if (crosses) score += 60;
        // The strict comparison keeps the earlier candidate on a tie, so the preferred direction
        // and the lower distance index win.
        if (!have || score < best_score) {
            best = label;
            best_score = score;
            have = true;
        }
    }
    return best;
}

}  // namespace veltrane
