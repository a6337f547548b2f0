#pragma once
// Test images and files made with the codec libraries directly, independent of the code under test.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"

namespace veltrane::test {

// Every pixel's channels from f(x, y, channel).
template <class F>
Image make_image(std::uint32_t w, std::uint32_t h, F f) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) img.pixel(x, y)[c] = std::uint8_t(f(x, y, c));
    return img;
}

inline Image noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Image img(w, h);
    for (auto& b : img.rgba) b = std::uint8_t(rng());
    return img;
}

// A PNG written by libpng: `rows` hold the packed samples as the colour type and depth want them.
struct PngSpec {
    std::uint32_t width = 1, height = 1;
    int colour_type = 6;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> palette;       // RGB triples
    std::vector<std::uint8_t> trns;          // palette alphas, or the transparent colour's 16-bit samples
};
std::string write_png_with_libpng(const PngSpec& spec);

// libpng's own decoding to 8-bit RGBA; empty on failure.
Image read_png_with_libpng(const std::string& png);

// A JPEG written by libjpeg from packed samples of `components` channels in `colour_space` (J_COLOR_SPACE).
std::string write_jpeg_with_libjpeg(std::uint32_t w, std::uint32_t h, int components, int colour_space,
                                    const std::vector<std::uint8_t>& samples, int quality = 95);

// A TIFF written by libtiff (into `dir`): 8-bit samples, `components` channels, the given photometric
// interpretation and compression; with 4 components (or 2) the last one is unassociated alpha.
std::string write_tiff_with_libtiff(const std::string& dir, std::uint32_t w, std::uint32_t h, int components,
                                    int photometric, int compression, const std::vector<std::uint8_t>& samples);

// A TIFF of floating-point samples (16, 32 or 64 bits) written by libtiff: `samples` hold every
// channel of every pixel in order; `extra` names the last channel's meaning when there is one
// beyond the colours (EXTRASAMPLE_*); `separate` writes one plane per channel.
struct FloatTiffSpec {
    std::uint32_t width = 1, height = 1;
    int bits = 32;
    int components = 3;
    int photometric = 2;  // PHOTOMETRIC_RGB
    int extra = -1;
    bool separate = false;
    std::vector<double> samples;
};
std::string write_float_tiff_with_libtiff(const std::string& dir, const FloatTiffSpec& spec);

}  // namespace veltrane::test
