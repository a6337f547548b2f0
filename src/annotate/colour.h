#pragma once
// Mark colours: colour texts, background sampling and the automatic contrasting colours.
#include <array>
#include <optional>
#include <string_view>

#include "annotate/annotation.h"
#include "annotate/pixels.h"

namespace veltrane {

// Channels 0..1; a byte value v is v / 255.
struct MarkColour {
    float r = 0, g = 0, b = 0, a = 1;
    static MarkColour from_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha = 1.0f) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, alpha};
    }
    MarkColour with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const MarkColour&) const = default;
};

struct NamedColour {
    std::string_view name;
    std::array<std::uint8_t, 3> rgb;
};
inline constexpr std::array<NamedColour, 9> MARK_COLOURS{{
    {"red", {0xEB, 0x33, 0x49}},
    {"green", {0x16, 0xA3, 0x4A}},
    {"blue", {0x25, 0x63, 0xEB}},
    {"yellow", {0xFF, 0xD6, 0x00}},
    {"orange", {0xF9, 0x73, 0x16}},
    {"purple", {0x93, 0x33, 0xEA}},
    {"pink", {0xEC, 0x48, 0x99}},
    {"black", {0x18, 0x18, 0x1B}},
    {"white", {0xFF, 0xFF, 0xFF}},
}};

inline constexpr float HIGHLIGHT_ALPHA = 0.38f;

// A background colour, R, G, B in 0..255.
using Rgb = std::array<float, 3>;

// A colour name or "#rrggbb"; anything else is red #EB3349. Never fails.
MarkColour parse_mark_colour(std::string_view text);

// True for a missing colour or "auto" in any letter case (exactly four characters).
bool is_auto_colour(const std::optional<std::string>& color);

// Relative luminance of byte channels, and of a MarkColour (its channels taken as bytes).
double relative_luminance(double r, double g, double b);
double relative_luminance(const MarkColour& c);
double contrast_ratio(double a, double b);

// Average R, G, B of a sparse grid over the part of the rectangle inside the image.
std::optional<Rgb> average_colour(const PixelReader& pixels, const Area& rect);
inline std::optional<Rgb> average_colour(const Image& image, const Area& rect) {
    return average_colour(ImagePixels(image), rect);
}
// The background around a rectangle: four bands 4 × s thick; the inside does not count.
std::optional<Rgb> auto_colour_for_area(const PixelReader& pixels, const Area& rect, float stroke_unit);
// The background along a segment: 17 small squares from `from` to `to`.
std::optional<Rgb> auto_colour_for_line(const PixelReader& pixels, Point from, Point to);

// A colour that stands out on the background (missing = white).
MarkColour auto_mark_colour(const std::optional<Rgb>& background);
// The highlighter colour for a background (missing = white), opaque.
MarkColour auto_highlight_colour(const std::optional<Rgb>& background);

// Text drawn on a box or disc of colour c: #18181B on light colours, else white.
MarkColour text_colour_on(const MarkColour& c);

}  // namespace veltrane
