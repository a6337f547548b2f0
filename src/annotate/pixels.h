#pragma once
// Read access to RGBA pixels, shared by the colour sampling and the label placement.
#include <array>
#include <cstdint>
#include <limits>

#include "image/image.h"

namespace veltrane {

using Rgba8 = std::array<std::uint8_t, 4>;

// Something whose pixels can be read one at a time in straight (not premultiplied) RGBA.
class PixelReader {
public:
    virtual ~PixelReader() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // x < width(), y < height().
    virtual Rgba8 rgba_at(std::uint32_t x, std::uint32_t y) const = 0;
};

// Reads an image in memory.
class ImagePixels final : public PixelReader {
public:
    explicit ImagePixels(const Image& image) : image_(image) {}
    std::uint32_t width() const override { return image_.width; }
    std::uint32_t height() const override { return image_.height; }
    Rgba8 rgba_at(std::uint32_t x, std::uint32_t y) const override {
        const std::uint8_t* p = image_.pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }

private:
    const Image& image_;
};

// The first position start + k × step (k ≥ 0) that is not negative; saturates instead of overflowing.
inline std::int64_t first_grid_position(std::int64_t start, std::int64_t step) {
    if (start >= 0) return start;
    const __int128 skip = (-__int128(start) + step - 1) / step;
    const __int128 v = __int128(start) + skip * step;
    return v > INT64_MAX ? INT64_MAX : std::int64_t(v);
}

// x * y / 255 rounded, for bytes (the rasteriser's own rounding).
inline std::uint8_t mul_un8(unsigned x, unsigned y) {
    unsigned t = x * y + 0x80;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// A premultiplied channel back to straight colour: c * 255 / a + 0.5, clamped; alpha 0 gives 0.
inline std::uint8_t unpremultiply(unsigned c, unsigned a) {
    if (a == 255) return static_cast<std::uint8_t>(c);
    if (a == 0) return 0;
    unsigned v = (2 * c * 255 + a) / (2 * a);
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace veltrane
