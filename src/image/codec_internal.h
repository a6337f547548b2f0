#pragma once
// Shared pieces of the codec implementation files; not part of the public interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "image/image.h"

namespace veltrane::codec {

// Decoders refuse images with more pixels than this before allocating anything for them.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

// An error text when width x height cannot be decoded into memory, else empty.
std::string check_dimensions(std::uint64_t width, std::uint64_t height);

Result<Image> decode_png(std::string_view bytes);
Result<Image> decode_jpeg(std::string_view bytes);
Result<Image> decode_tiff(std::string_view bytes);

bool looks_like_png(std::string_view bytes);
bool looks_like_jpeg(std::string_view bytes);
bool looks_like_tiff(std::string_view bytes);

}  // namespace veltrane::codec
