#pragma once
// The thumbnail window: its picture's place on the card, the idle close and the link that an
// upload may write while the preview is open.
#include <filesystem>
#include <optional>
#include <string>

#include "image/image.h"

namespace veltrane::viewer {

inline constexpr double THUMBNAIL_IDLE_SECONDS = 6;

// More than 6 s since the pointer was last over the window; a clock that reads earlier than
// the last hover keeps it open.
inline bool thumbnail_idle_expired(double last_hover, double now) {
    return now > last_hover && now - last_hover > THUMBNAIL_IDLE_SECONDS;
}

struct RectF {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectF&) const = default;
};
// The picture scaled into the area 8 in from the left, top and right and 48 above the bottom,
// enlarged or shrunk to fit and centred.
RectF thumbnail_picture_rect(float window_width, float window_height, std::uint32_t width, std::uint32_t height);

// The link side file as text (UTF-8), read afresh; nothing when it cannot be read.
std::optional<std::string> read_link_file(const std::filesystem::path& png);

}  // namespace veltrane::viewer
