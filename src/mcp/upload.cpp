/*
 * Loads the settings, encodes the image as PNG and uploads it, stopping at the first step that
 * fails; a quick link is returned with a note on how long it lasts.
 */
#include "mcp/upload.h"

#include "config/config.h"
#include "image/codec.h"
#include "service/upload.h"

namespace veltrane::mcp {

Result<std::string> upload_image_link(const Image& image) {
    auto config = load_config();
    if (!config) return fail(config.error());
    auto png = encode_png(image);
    if (!png) return fail(png.error());
    auto uploaded = upload_png(*png, config->account);
    if (!uploaded) return fail(uploaded.error());
    if (!uploaded->quick) return uploaded->url;
    return fmt::format("{} (quick link: public, deleted after 3 days; sign in to Veltrane to keep links)",
                       uploaded->url);
}

}  // namespace veltrane::mcp
