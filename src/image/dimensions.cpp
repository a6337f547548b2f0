// The size check every decoder makes before it allocates (also built into the TIFF module).
#include <fmt/format.h>

#include "base/numeric.h"
#include "image/codec_internal.h"

namespace veltrane::codec {

std::string check_dimensions(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return fmt::format("the image has no pixels ({} x {})", width, height);
    const std::uint64_t pixels = sat_mul(width, height);
    if (width > UINT32_MAX || height > UINT32_MAX || pixels > kMaxPixels)
        return fmt::format("the image is too large ({} x {} pixels)", width, height);
    return {};
}

}  // namespace veltrane::codec
