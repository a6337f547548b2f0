#pragma once
// Between the text-reading functions and the module that holds the recognition and QR engines.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace veltrane {

// The grey picture that recognition reads: inverted when dark, enlarged 2× when small.
std::vector<std::uint8_t> recognition_grey(const Image& image, std::uint32_t& width, std::uint32_t& height);

// What the module "veltrane-textread" offers, through its entry point below.
struct TextReadApi {
    std::vector<std::string> (*read_qr_codes)(const Image& image);
    Result<std::string> (*recognize_text)(const Image& image);
};
inline constexpr const char* TEXTREAD_MODULE = "veltrane-textread";
inline constexpr const char* TEXTREAD_ENTRY = "veltrane_textread_api";

// The engines themselves, inside the module.
std::vector<std::string> engine_read_qr_codes(const Image& image);
Result<std::string> engine_recognize_text(const Image& image);

}  // namespace veltrane
