#pragma once
// An 8-bit RGBA picture: rows top to bottom, four bytes a pixel (R, G, B, A), no padding.
#include <cstdint>
#include <vector>

namespace veltrane {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 0) {}

    bool empty() const { return width == 0 || height == 0; }
    std::size_t stride() const { return std::size_t(width) * 4; }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (std::size_t(y) * width + x) * 4;
    }
    bool operator==(const Image&) const = default;
};

}  // namespace veltrane
