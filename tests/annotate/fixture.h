#pragma once
// Pictures and helpers shared by the renderer's tests.
#include <cstdint>
#include <filesystem>

#include "image/image.h"

namespace veltrane::test {

// A photo-like picture: smooth gradients, seeded noise, a few hard-edged shapes. Opaque.
Image photo_fixture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// One flat colour.
Image flat_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a = 255);

// Writes a PNG a person can open (through the codec, or libpng while the codec is a placeholder).
void save_png(const Image& image, const std::filesystem::path& path);

// Pixels that differ between two images of the same size.
std::uint64_t count_different(const Image& a, const Image& b);

}  // namespace veltrane::test
