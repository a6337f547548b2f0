/*
 * Builds the pictures the renderer's tests draw on, saves results for viewing and counts changed
 * pixels. The pictures depend only on their arguments, so a test sees the same input on every run.
 */
#include "fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <png.h>

#include "image/codec.h"

namespace veltrane::test {

Image photo_fixture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Image img(width, height);
    // Unsigned arithmetic wraps, so a seed gives the same sequence everywhere; the added 1 turns
    // seed 0 into state 1.
    std::uint32_t state = seed * 2654435761u + 1;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        // The top five bits give 0 to 31, shifted to centre near zero.
        return int(state >> 27) - 16;  // -16 .. 15
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            double r = 40 + 180 * fx, g = 90 + 120 * fy, b = 200 - 140 * fx * fy;
            // a bright sun, a dark hill and a mid-grey window
            const double dx = fx - 0.75, dy = fy - 0.25;
            // Distances are fractions of each side, so the sun is 64 pixels wide and 40 high in
            // radius on a 640 × 400 picture. The shapes never overlap: the sun ends at fy 0.35,
            // the window at 0.45, and the hill starts no higher than 0.6.
            if (dx * dx + dy * dy < 0.01) r = 250, g = 230, b = 120;
            if (fy > 0.7 + 0.1 * std::sin(fx * 9)) r *= 0.3, g *= 0.4, b *= 0.3;
            if (fx > 0.1 && fx < 0.35 && fy > 0.15 && fy < 0.45) r = 235, g = 235, b = 240;
            std::uint8_t* p = img.pixel(x, y);
            // One noise value serves all three channels, so it shifts brightness rather than hue.
            // Clamping must come before the cast, or 250 + 15 would wrap to 9 instead of stopping
            // at 255.
            const int n = noise();
            p[0] = std::uint8_t(std::clamp(int(r) + n, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(g) + n, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(b) + n, 0, 255));
            p[3] = 255;
        }
    }
    return img;
}

Image flat_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
    Image img(width, height);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

void save_png(const Image& image, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The code below runs only when the codec reports failure.
    if (write_png_file(image, path)) return;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later call lands in this one
    // cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 1 favours speed over file size.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.pixel(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::uint64_t count_different(const Image& a, const Image& b) {
    std::uint64_t n = 0;
    // Stops at the end of the shorter buffer; a pixel counts once however many channels differ.
    for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
        if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2] ||
            a.rgba[i + 3] != b.rgba[i + 3])
            ++n;
    return n;
}

}  // namespace veltrane::test
