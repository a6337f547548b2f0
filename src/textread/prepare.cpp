// The light part of reading text: the dark-image test and the picture that recognition reads.
#include <algorithm>

#include "image/codec.h"
#include "textread/textread.h"
#include "textread/textread_internal.h"

namespace veltrane {

bool is_dark_image(const Image& image) {
    const std::size_t n = std::size_t(image.width) * image.height;
    if (n == 0) return false;
    std::uint64_t sum = 0, count = 0;
    for (std::size_t i = 0; i < n; i += 7) {
        const std::uint8_t* p = image.rgba.data() + i * 4;
        sum += (3u * p[0] + 6u * p[1] + p[2]) / 10u;
        ++count;
    }
    return sum / count <= OCR_DARK_MEAN_LUMA;
}

Image prepare_for_recognition(const Image& image) {
    Image copy = image;
    if (is_dark_image(copy)) {
        for (std::size_t i = 0; i < copy.rgba.size(); i += 4) {
            copy.rgba[i] = 255 - copy.rgba[i];
            copy.rgba[i + 1] = 255 - copy.rgba[i + 1];
            copy.rgba[i + 2] = 255 - copy.rgba[i + 2];
        }
    }
    if (!copy.empty() && std::max(copy.width, copy.height) < OCR_UPSCALE_BELOW)
        copy = resize_image(copy, copy.width * 2, copy.height * 2, ResizeFilter::CatmullRom);
    return copy;
}

// The grey picture that the engine reads (it thresholds grey faster than colour; the weights
// match the dark-image test). A picture that keeps its size goes straight to grey, inverted on
// the way when dark, so no colour copy of it is made.
std::vector<std::uint8_t> recognition_grey(const Image& image, std::uint32_t& width, std::uint32_t& height) {
    auto grey_of = [](const Image& img, bool invert) {
        const std::size_t n = std::size_t(img.width) * img.height;
        std::vector<std::uint8_t> grey(n);
        const std::uint8_t* p = img.rgba.data();
        const unsigned flip = invert ? 255u : 0u;
        for (std::size_t i = 0; i < n; ++i, p += 4)
            grey[i] = static_cast<std::uint8_t>((3u * (p[0] ^ flip) + 6u * (p[1] ^ flip) + (p[2] ^ flip)) / 10u);
        return grey;
    };
    if (std::max(image.width, image.height) < OCR_UPSCALE_BELOW) {
        const Image work = prepare_for_recognition(image);
        width = work.width;
        height = work.height;
        return grey_of(work, false);
    }
    width = image.width;
    height = image.height;
    return grey_of(image, is_dark_image(image));
}

}  // namespace veltrane
