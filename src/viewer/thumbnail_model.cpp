#include "viewer/thumbnail_model.h"

#include <algorithm>

#include "base/text.h"

#include "capture/history.h"

namespace veltrane::viewer {

RectF thumbnail_picture_rect(float window_width, float window_height, std::uint32_t width, std::uint32_t height) {
    const RectF area{8, 8, std::max(0.0f, window_width - 16), std::max(0.0f, window_height - 56)};
    if (width == 0 || height == 0) return {area.x + area.width / 2, area.y + area.height / 2, 0, 0};
    const float scale = std::min(area.width / static_cast<float>(width), area.height / static_cast<float>(height));
    const float w = static_cast<float>(width) * scale, h = static_cast<float>(height) * scale;
    return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

LinkFile::LinkFile(const std::filesystem::path& png) : file_(history_side_file(png, "url"), kMaxLinkBytes) {}

const std::optional<std::string>& LinkFile::read() {
    const std::optional<std::string>& text = file_.read();
    if (file_.reads() != seen_reads_) {
        seen_reads_ = file_.reads();
        link_ = text && is_valid_utf8(*text) ? text : std::nullopt;
    } else if (!text) {
        link_.reset();
    }
    return link_;
}

}  // namespace veltrane::viewer
