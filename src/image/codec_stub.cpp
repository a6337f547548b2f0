// Placeholder until the codecs land.
#include "image/codec.h"

namespace veltrane {

// Each decoder and encoder here fails at once with the same error text and never looks at its
// arguments, so callers take their error path.
Result<Image> decode_image(std::string_view) { return fail("image codecs not built yet"); }
Result<Image> read_image_file(const std::filesystem::path&) { return fail("image codecs not built yet"); }
Result<std::string> encode_png(const Image&) { return fail("image codecs not built yet"); }
Status write_png_file(const Image&, const std::filesystem::path&) { return fail("image codecs not built yet"); }
Result<std::string> encode_jpeg(const Image&, int) { return fail("image codecs not built yet"); }
// The return type can't carry an error, so the input comes back with its own dimensions.
Image resize_image(const Image& image, std::uint32_t, std::uint32_t, ResizeFilter) { return image; }
Image crop_image(const Image& image, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return image; }

}  // namespace veltrane
