/*
 * Places a picture on the thumbnail window's card and serves an upload's link from its polled side
 * file, checking the text anew only after the file was really read.
 */
#include "viewer/thumbnail_model.h"

#include <algorithm>

#include "base/text.h"

#include "capture/history.h"

namespace veltrane::viewer {

Rect thumbnail_picture_rect(SizeF window, PixelSize picture) {
    const auto [width, height] = picture;
    const float aw = std::max(0.0f, window.width - 16), ah = std::max(0.0f, window.height - 56);
    // A picture with a zero side gets an empty rectangle at the area's centre, which keeps zero
    // out of the divisions below.
    if (width == 0 || height == 0) return Rect::from_size({8 + aw / 2, 8 + ah / 2}, 0, 0);
    const float scale = std::min(aw / static_cast<float>(width), ah / static_cast<float>(height));
    const float w = static_cast<float>(width) * scale, h = static_cast<float>(height) * scale;
    return Rect::from_size({8 + (aw - w) / 2, 8 + (ah - h) / 2}, w, h);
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
