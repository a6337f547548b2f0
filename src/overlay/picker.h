#pragma once
// The colour picker: colour texts, the recent colours and their file "colours.txt", the pick, and
// the geometry of the loupe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/geometry.h"

namespace veltrane {

struct OverlayApp;

inline constexpr std::size_t RECENT_COLOURS_MAX = 6;
inline constexpr float LOUPE_ZOOM = 1.6f;
inline constexpr float LOUPE_HEIGHT = 120.0f;
inline constexpr int LOUPE_ROWS = 75;
inline constexpr double PICKER_TOAST_SECONDS = 1.6;

// A colour: red in the low byte, then green, blue, alpha.
constexpr std::uint32_t pack_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}
constexpr std::uint8_t colour_red(std::uint32_t c) { return c & 0xFF; }
constexpr std::uint8_t colour_green(std::uint32_t c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t colour_blue(std::uint32_t c) { return (c >> 16) & 0xFF; }

// "#1E88E5" or "rgb(30, 136, 229)".
std::string colour_hex(std::uint32_t c);
std::string colour_rgb(std::uint32_t c);
inline std::string colour_text(std::uint32_t c, bool as_rgb) { return as_rgb ? colour_rgb(c) : colour_hex(c); }

// "#" and 3, 4, 6 or 8 hexadecimal digits of either case.
std::optional<std::uint32_t> parse_hex_colour(std::string_view text);

// HOME/Library/Application Support/Veltrane/colours.txt (Veltrane/colours.txt without a home).
std::filesystem::path colours_file_path();
// The recent colours a file's text holds: up to six distinct colours, opaque, in file order.
std::vector<std::uint32_t> parse_recent_colours(std::string_view text);
std::vector<std::uint32_t> read_recent_colours(const std::filesystem::path& path);
// One "#RRGGBB" line per colour, no line end after the last.
std::string recent_colours_text(const std::vector<std::uint32_t>& colours);

// Copies the colour's text to the clipboard, moves it to the front of the recent colours,
// rewrites colours.txt and sets the toast. Errors are dropped.
void pick_colour(OverlayApp& app, std::uint32_t colour);
void pick_colour(OverlayApp& app, std::uint32_t colour, const std::filesystem::path& file);

// Where the loupe goes and what it shows, for the pointer p.
struct LoupeLayout {
    std::int64_t ix = 0, iy = 0;  // the pixel under the pointer
    int columns = 0;              // K, always odd
    float width = 0;              // N = K x LOUPE_ZOOM
    float strip = 0;              // f: the info strip with its gap
    float x0 = 0, y0 = 0;         // top-left corner of the magnifier
    // The pixel block shown: columns ix - K/2 .. ix - K/2 + K - 1, rows iy - 37 .. iy + 37.
    std::int64_t first_column() const { return ix - columns / 2; }
    std::int64_t first_row() const { return iy - LOUPE_ROWS / 2; }
};
struct LoupeTexts {
    float position_width = 0;  // "{ix}, {iy}"
    float colour_width = 0;    // the main colour text, or the wider of the two when expanded
};
// Nothing when the pixel under the pointer lies outside the image.
std::optional<LoupeLayout> loupe_layout(const OverlayApp& app, Pt p, bool expanded, const LoupeTexts& texts);
// The pixel under a point, cut toward zero (it may lie off the image).
std::pair<std::int64_t, std::int64_t> image_pixel_at(const OverlayApp& app, Pt p);

}  // namespace veltrane
