/*
 * Reads colour texts into mark colours and picks colours that stand out from the pixels around a
 * mark. The automatic path has two stages: sampling averages a sparse pixel grid, pooling several
 * small rectangles for areas and lines, and the choice then compares that average with fixed
 * thresholds for luminance and distance in RGB. A background without a sampled pixel passes
 * between the stages as nullopt and counts as white in the choice. Averages use 0..255 while
 * MarkColour holds 0..1, so the scale changes where the two meet.
 */
#include "annotate/colour.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numeric.h"
#include "base/text.h"
#include "base/unicode_case.h"

namespace veltrane {

namespace {

// RED again, in the 0..255 scale that distance() works in; the two have to change together.
constexpr Rgb RED_RGB{235, 51, 73};
constexpr Rgb WHITE_RGB{255, 255, 255};
// Relative luminance of DARK worked out beforehand, 0.9278 × linear(24) + 0.0722 × linear(27); it
// has to follow any change to DARK.
constexpr double DARK_LUMINANCE = 0.009265897;

MarkColour bytes(const std::array<std::uint8_t, 3>& rgb) { return MarkColour::from_bytes(rgb[0], rgb[1], rgb[2]); }

const MarkColour RED = MarkColour::from_bytes(0xEB, 0x33, 0x49);
const MarkColour WHITE = MarkColour::from_bytes(0xFF, 0xFF, 0xFF);
const MarkColour DARK = MarkColour::from_bytes(0x18, 0x18, 0x1B);

// Lower case as Unicode maps it (full mapping, no locale).
std::string unicode_lower(std::string_view s) { return unicode_lowercase(s); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hexadecimal digits, or "+" and one digit; anything else reads as 0.
std::uint8_t hex_pair(char a, char b) {
    int hb = hex_digit(b);
    if (hb < 0) return 0;
    if (a == '+') return static_cast<std::uint8_t>(hb);
    int ha = hex_digit(a);
    return ha < 0 ? 0 : static_cast<std::uint8_t>(ha * 16 + hb);
}

// Undoes the sRGB transfer curve; bytes up to 10 fall on its straight part (0.04045 × 255 is about
// 10.3).
double linear(double byte) {
    double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double distance(const Rgb& a, const Rgb& b) {
    double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// Mean of the averages that exist.
std::optional<Rgb> mean_of(const std::optional<Rgb>* parts, std::size_t n) {
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A missing part is left out of the count too, so a band outside the image does not pull
        // the mean towards black.
        if (!parts[i]) continue;
        for (int c = 0; c < 3; ++c) sum[c] += (*parts[i])[c];
        ++count;
    }
    if (count == 0) return std::nullopt;
    return Rgb{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

}  // namespace

MarkColour parse_mark_colour(std::string_view text) {
    const std::string s = unicode_lower(trim_ws(text));
    for (const auto& named : MARK_COLOURS)
        if (s == named.name) return bytes(named.rgb);
    // The size is in bytes. A bad pair zeroes its own channel and does not cause the fallback to
    // red: "#zz3349" gives 0, 51, 73.
    if (s.size() == 7 && s[0] == '#')
        return MarkColour::from_bytes(hex_pair(s[1], s[2]), hex_pair(s[3], s[4]), hex_pair(s[5], s[6]));
    return RED;
}

bool is_auto_colour(const std::optional<std::string>& color) { return !color || iequals_ascii(*color, "auto"); }

double relative_luminance(double r, double g, double b) {
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double relative_luminance(const MarkColour& c) { return relative_luminance(c.r * 255.0, c.g * 255.0, c.b * 255.0); }

double contrast_ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

std::optional<Rgb> average_colour(const PixelReader& pixels, const Area& rect) {
    const Area n = normalise_area(rect);
    // A tenth of the shorter side keeps the cost low on big areas: 200 × 50 gives step 5, so 40 ×
    // 10 samples.
    const std::int64_t step = std::max<std::int64_t>(1, to_i64(std::min(n.width, n.height)) / 10);
    // Sample positions start at the truncated corner; only those inside the image are visited.
    auto first_inside = [&](std::int64_t start) { return first_grid_position(start, step); };
    const std::int64_t x0 = to_i64(n.x), y0 = to_i64(n.y);
    const std::int64_t x_end = std::min<std::int64_t>(to_i64(double(n.x) + n.width), pixels.width());
    const std::int64_t y_end = std::min<std::int64_t>(to_i64(double(n.y) + n.height), pixels.height());
    double sum[3] = {0, 0, 0};
    std::uint64_t count = 0;
    for (std::int64_t y = first_inside(y0); y < y_end; y += step) {
        for (std::int64_t x = first_inside(x0); x < x_end; x += step) {
            const Rgba8 p = pixels.rgba_at(std::uint32_t(x), std::uint32_t(y));
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return Rgb{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

std::optional<Rgb> auto_colour_for_area(const PixelReader& pixels, const Area& rect, float stroke_unit) {
    const Area n = normalise_area(rect);
    // With a stroke unit of 2.5 the bands are 10 pixels thick. The top and bottom bands take in
    // the corners and the side bands stop at the rectangle's height, so no corner counts twice.
    const float t = 4 * stroke_unit;
    const float l = n.x, top = n.y, w = n.width, h = n.height;
    const std::optional<Rgb> bands[4] = {
        average_colour(pixels, {l - t, top - t, w + 2 * t, t}),
        average_colour(pixels, {l - t, top + h, w + 2 * t, t}),
        average_colour(pixels, {l - t, top, t, h}),
        average_colour(pixels, {l + w, top, t, h}),
    };
    return mean_of(bands, 4);
}

std::optional<Rgb> auto_colour_for_line(const PixelReader& pixels, Point from, Point to) {
    std::optional<Rgb> samples[17];
    for (int i = 0; i <= 16; ++i) {
        const float t = float(i) / 16.0f;
        const float px = from[0] + t * (to[0] - from[0]);
        const float py = from[1] + t * (to[1] - from[1]);
        samples[i] = average_colour(pixels, {px - 2, py - 2, 4, 4});
    }
    return mean_of(samples, 17);
}

MarkColour auto_mark_colour(const std::optional<Rgb>& background) {
    const Rgb bg = background.value_or(WHITE_RGB);
    const double l = relative_luminance(bg[0], bg[1], bg[2]);
    if (l < 0.2) return WHITE;
    if (distance(bg, RED_RGB) >= 130) return RED;
    // Reached by backgrounds near red, where a red mark would vanish. For that very red the
    // luminance is about 0.205: contrast 4.1 with white and 4.3 with DARK, so DARK wins.
    return contrast_ratio(l, 1.0) >= contrast_ratio(l, DARK_LUMINANCE) ? WHITE : DARK;
}

MarkColour auto_highlight_colour(const std::optional<Rgb>& background) {
    const Rgb bg = background.value_or(WHITE_RGB);
    if (relative_luminance(bg[0], bg[1], bg[2]) < 0.25) return WHITE;
    // The usual highlighter is this same yellow, so a background close to it switches to pink.
    if (distance(bg, Rgb{255, 214, 0}) < 140) return MarkColour::from_bytes(0xFF, 0x50, 0xC8);
    return MarkColour::from_bytes(0xFF, 0xD6, 0x00);
}

// Yellow #FFD600 has a luminance near 0.69 and gets dark text; red, near 0.205, gets white.
MarkColour text_colour_on(const MarkColour& c) { return relative_luminance(c) > 0.45 ? DARK : WHITE; }

}  // namespace veltrane
