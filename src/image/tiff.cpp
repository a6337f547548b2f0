// TIFF through the module that holds libtiff (and the image formats it brings), loaded on first use.
#include "base/plugin.h"
#include "image/codec.h"
#include "image/codec_internal.h"
#include "image/tiff_internal.h"

namespace veltrane {

namespace {
Result<const TiffApi*> tiff() { return plugin_api<TiffApi>(TIFF_MODULE, TIFF_ENTRY); }
}  // namespace

namespace codec {
Result<Image> decode_tiff(std::string_view bytes) {
    auto api = tiff();
    if (!api) return fail(Error("couldn't decode TIFF: the TIFF reader isn't available").caused_by(api.error().full()));
    return (*api)->decode(bytes);
}
}  // namespace codec

Result<std::string> encode_tiff(const Image& image) {
    auto api = tiff();
    if (!api) return fail(Error("couldn't encode TIFF: the TIFF writer isn't available").caused_by(api.error().full()));
    return (*api)->encode(image);
}

}  // namespace veltrane
