#pragma once
// Session images: the PNG in the session folder, the reduced JPEG preview and the reply text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "image/image.h"
#include "mcp/json.h"
#include "mcp/session.h"

namespace veltrane::mcp {

inline constexpr std::uint32_t PREVIEW_MAX_PIXELS = 1150000;
inline constexpr std::uint32_t PREVIEW_MAX_SIDE = 1568;
inline constexpr int PREVIEW_JPEG_QUALITY = 85;

struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;   // full-resolution pixels per preview pixel
    bool full = true;     // the preview is the image itself
};

// The size rule of previews: at most PREVIEW_MAX_PIXELS pixels and PREVIEW_MAX_SIDE on the long
// side, never larger than the image; a side never rounds to 0.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height);

// Standard Base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Stores the image as session image `last_id` + 1 and returns [image item, text item].
Result<Json> add_session_image(McpSession& session, const Image& image, std::string origin,
                               std::string_view label, std::optional<std::uint32_t> mark_reference);

// The same, keeping the pixels in the session's cache for the tools that come back to them.
Result<Json> add_session_image(McpSession& session, Image&& image, std::string origin, std::string_view label,
                               std::optional<std::uint32_t> mark_reference);

// The pixels of session image `id` (which must be in `session.images`): from the cache while its
// PNG is unchanged, else decoded from the PNG (and then kept).
Result<std::shared_ptr<const Image>> session_pixels(McpSession& session, std::uint32_t id);

// The text item of add_session_image without the file work (for tests of the wording).
std::string session_image_text(std::string_view label, std::uint32_t id, const PreviewSize& preview,
                               std::uint32_t width, std::uint32_t height, const fs::path& path);

}  // namespace veltrane::mcp
