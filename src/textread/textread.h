#pragma once
// Reading an image: the payloads of its QR codes and the text in it (Tesseract).
// Used by the capture overlay's "Copy text / read QR" and by `veltrane-cli read-text`.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace veltrane {

// A sampled mean luma at or below this counts as a dark image, which is inverted first.
inline constexpr std::uint32_t OCR_DARK_MEAN_LUMA = 109;
// Images whose longer side is below this are enlarged twice before recognition.
inline constexpr std::uint32_t OCR_UPSCALE_BELOW = 1400;

// The UTF-8 payload of every QR code found, in the decoder's order; symbols that do not decode
// or whose payload is not UTF-8 are left out. Never fails.
std::vector<std::string> read_qr_codes(const Image& image);

// The mean of (3R + 6G + B) / 10 over pixels 0, 7, 14, … is at most OCR_DARK_MEAN_LUMA.
// An image without pixels is not dark.
bool is_dark_image(const Image& image);

// The copy that recognition works on: inverted when dark, enlarged 2× (Catmull-Rom) when its
// longer side is under OCR_UPSCALE_BELOW.
Image prepare_for_recognition(const Image& image);

// The recognised lines joined by "\n" and trimmed of white space; empty when there is no text.
// Each thread keeps one recogniser of its own. Errors: "macOS text recognition isn't available"
// (no engine or language data), "couldn't read the image", "macOS couldn't read text in this image".
Result<std::string> recognize_text(const Image& image);

}  // namespace veltrane
