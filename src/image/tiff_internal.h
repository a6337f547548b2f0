#pragma once
// Between the TIFF codec functions and the module "veltrane-tiff" that holds libtiff.
#include <string>
#include <string_view>

#include "base/error.h"
#include "image/image.h"

namespace veltrane {

namespace codec {
Result<Image> engine_decode_tiff(std::string_view bytes);
}
Result<std::string> engine_encode_tiff(const Image& image);

struct TiffApi {
    Result<Image> (*decode)(std::string_view bytes);
    Result<std::string> (*encode)(const Image& image);
};
inline constexpr const char* TIFF_MODULE = "veltrane-tiff";
inline constexpr const char* TIFF_ENTRY = "veltrane_tiff_api";

}  // namespace veltrane
