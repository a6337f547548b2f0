/*
 * Places the picture inside the thumbnail window and reads the link stored beside a capture.
 */
#include "viewer/thumbnail_model.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "capture/history.h"

namespace veltrane::viewer {

RectF thumbnail_picture_rect(float window_width, float window_height, std::uint32_t width, std::uint32_t height) {
    // The 56 is 8 above plus 48 below. A 400 × 300 window leaves 384 × 244, where an 800 × 400
    // picture becomes 384 × 192 at y = 34. Windows too small for the margins get an empty area
    // instead of a negative one.
    const RectF area{8, 8, std::max(0.0f, window_width - 16), std::max(0.0f, window_height - 56)};
    if (width == 0 || height == 0) return {area.x + area.width / 2, area.y + area.height / 2, 0, 0};
    const float scale = std::min(area.width / static_cast<float>(width), area.height / static_cast<float>(height));
    const float w = static_cast<float>(width) * scale, h = static_cast<float>(height) * scale;
    return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

std::optional<std::string> read_link_file(const std::filesystem::path& png) {
    std::ifstream f(history_side_file(png, "url"), std::ios::binary);
    if (!f) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An empty file passes and yields an empty string, which differs from nothing.
    if (f.bad() || !is_valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace veltrane::viewer
