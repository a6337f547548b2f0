#pragma once
// The thumbnail window: its picture's place on the card, the idle close and the link that an
// upload may write while the preview is open.
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/geometry.h"
#include "image/image.h"

namespace veltrane::viewer {

inline constexpr double THUMBNAIL_IDLE_SECONDS = 6;

// More than 6 s since the pointer was last over the window; a clock that reads earlier than
// the last hover keeps it open.
inline bool thumbnail_idle_expired(double last_hover, double now) {
    return now > last_hover && now - last_hover > THUMBNAIL_IDLE_SECONDS;
}

// The picture scaled into the area 8 in from the left, top and right and 48 above the bottom,
// enlarged or shrunk to fit and centred.
Rect thumbnail_picture_rect(SizeF window, PixelSize picture);

// The link side file of a PNG (its path with the extension "url") as text: read as the history
// reads it (a regular file only, never waiting on a pipe, at most kMaxLinkBytes) and again only
// when its stamp changes. Nothing when it cannot be read or is not UTF-8.
class LinkFile {
public:
    static constexpr std::uint64_t kMaxLinkBytes = std::uint64_t(1) << 20;
    explicit LinkFile(const std::filesystem::path& png);
    const std::optional<std::string>& read();
    // How often the file itself was read.
    std::uint64_t reads() const { return file_.reads(); }

private:
    PolledFile file_;
    std::uint64_t seen_reads_ = 0;
    std::optional<std::string> link_;
};

}  // namespace veltrane::viewer
