#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include "base/text.h"
#include "textread/textread.h"
#include "textread/textread_internal.h"

namespace veltrane {

std::vector<std::string> engine_read_qr_codes(const Image& image) {
    std::vector<std::string> out;
    if (image.empty()) return out;
    // The decoder works on grey; the luma weights match the dark-image test.
    const std::size_t n = std::size_t(image.width) * image.height;
    std::vector<std::uint8_t> grey(n);
    const std::uint8_t* p = image.rgba.data();
    for (std::size_t i = 0; i < n; ++i, p += 4)
        grey[i] = static_cast<std::uint8_t>((3u * p[0] + 6u * p[1] + p[2]) / 10u);
    try {
        ZXing::ImageView view(grey.data(), int(image.width), int(image.height), ZXing::ImageFormat::Lum);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
            if (!r.isValid()) continue;
            const auto& raw = r.bytes();
            const std::string bytes(raw.begin(), raw.end());
            // Only payloads that are UTF-8 text count; the decoder would otherwise guess a
            // legacy character set for them.
            if (!is_valid_utf8(bytes)) continue;
            out.push_back(r.hasECI() ? ZXing::TextUtfEncoding::ToUtf8(r.text()) : bytes);
        }
    } catch (...) {
        // The decoder reports nothing for an image it cannot handle.
    }
    return out;
}

}  // namespace veltrane
