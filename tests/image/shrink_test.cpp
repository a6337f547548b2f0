// Shrinking pictures as their rows arrive, and PNG files decoded straight to a smaller size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <png.h>
#include <fmt/format.h>

#include "image/codec.h"
#include "image/image_fixtures.h"
#include "fixture/files.h"
#include "fixture/temp_dir.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::make_image;

// Pictures of different sizes give 256, one more than two bytes can differ by, so a wrong size
// fails whatever tolerance the caller allows. Otherwise this is the largest gap in any single
// channel of any pixel, alpha included, not an average: one bad pixel is enough to fail.
int max_difference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int d = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) d = std::max(d, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return d;
}

// A temporary folder that files are put into by name.
struct TempFolder : veltrane::testing::TempDir {
    fs::path put(const std::string& name, std::string_view bytes) const {
        veltrane::testing::put_file(path() / name, bytes);
        return path() / name;
    }
};

// The callback ignores the source size it is offered and always asks for w by h.
SizeFor fixed(std::uint32_t w, std::uint32_t h) {
    return [w, h](std::uint32_t, std::uint32_t) { return PixelSize{w, h}; };
}

// Streaming rows through the shrinker must give what shrinking the finished picture gives, up to
// one step of rounding in a channel. The cases cover uneven ratios, an unchanged size, a single
// source row, a single target column, and 64 to 63, where nearly every target pixel straddles two
// source pixels.
TEST(AreaShrinker, MatchesResizeImageWithinOneStep) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    for (const Case c : {Case{1920, 1080, 268, 151}, Case{37, 23, 5, 3}, Case{10, 10, 10, 10}, Case{1000, 1, 7, 1},
                         Case{5, 300, 1, 17}, Case{64, 64, 63, 1}}) {
        SCOPED_TRACE(fmt::format("{}x{} to {}x{}", c.sw, c.sh, c.w, c.h));
        // The seed differs between the cases (2071 for the first, 40 for the second), so each gets
        // its own noise.
        const Image src = test::noise_image(c.sw, c.sh, c.sw + c.h);
        AreaShrinker shrink(c.sw, c.sh, c.w, c.h);
        // Rows go in from the top, and all sh of them are in before take() asks for the result.
        for (std::uint32_t y = 0; y < c.sh; ++y) shrink.add_row(src.pixel(0, y));
        EXPECT_LE(max_difference(shrink.take(), resize_image(src, c.w, c.h, ResizeFilter::Area)), 1);
    }
}

// Rows of packed samples for the libpng writer.
std::vector<std::vector<std::uint8_t>> rows_of(std::uint32_t w, std::uint32_t h, int bytes_per_pixel,
                                               std::uint32_t seed) {
    // The noise is made as many pixels wide as the row needs bytes. A pixel has four bytes, so
    // there is always enough to copy: for 97 grey pixels, 97 of the 388 bytes are used.
    const Image noise = test::noise_image(w * std::uint32_t(bytes_per_pixel), h, seed);
    std::vector<std::vector<std::uint8_t>> rows(h);
    for (std::uint32_t y = 0; y < h; ++y)
        rows[y].assign(noise.pixel(0, y), noise.pixel(0, y) + std::size_t(w) * bytes_per_pixel);
    return rows;
}

TEST(DecodePngFileResized, EveryKindComesOutAsTheWholePictureResized) {
    struct Case {
        const char* name;
        test::PngSpec spec;
        // Size of one pixel in the file's packed rows: 6 for 16-bit RGB (three samples of two
        // bytes), 1 for a palette index.
        int bytes_per_pixel;
        std::uint32_t w, h;  // the target
    };
    auto spec = [](std::uint32_t w, std::uint32_t h, int type, int depth, bool interlaced) {
        test::PngSpec s;
        s.width = w, s.height = h, s.colour_type = type, s.bit_depth = depth, s.interlaced = interlaced;
        return s;
    };
    // The first four shrink row by row and may be one step off. Their ratios are partly uneven:
    // 301 columns to 67 is about 4.5 source columns for each target column.
    std::vector<Case> cases = {
        {"rgba8", spec(301, 203, PNG_COLOR_TYPE_RGBA, 8, false), 4, 67, 45},
        {"rgb16", spec(250, 120, PNG_COLOR_TYPE_RGB, 16, false), 6, 100, 48},
        {"grey8", spec(97, 310, PNG_COLOR_TYPE_GRAY, 8, false), 1, 10, 32},
        {"palette8", spec(200, 150, PNG_COLOR_TYPE_PALETTE, 8, false), 1, 40, 30},
        // Small interlaced pictures are put together whole first: exact.
        {"rgb8 interlaced", spec(123, 77, PNG_COLOR_TYPE_RGB, 8, true), 3, 41, 26},
        // Enlarged: the whole picture, exactly as resize_image enlarges it.
        {"enlarged", spec(30, 20, PNG_COLOR_TYPE_RGBA, 8, false), 4, 90, 60},
    };
    TempFolder dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spec.rows = rows_of(c.spec.width, c.spec.height, c.bytes_per_pixel, c.spec.width);
        if (c.spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
            // The rows are noise, so an index can be any byte and all 256 entries of three bytes
            // must exist. The cast wraps the values: i = 7 gives 259, stored as 3.
            for (int i = 0; i < 256 * 3; ++i) c.spec.palette.push_back(std::uint8_t(i * 37));
        }
        const std::string png = test::write_png_with_libpng(c.spec);
        const fs::path file = dir.put("picture.png", png);
        // Starts as 0 by 0, so a decoder that never calls the callback fails the comparison with
        // the real size below.
        std::pair<std::uint32_t, std::uint32_t> asked{};
        auto got = decode_png_file_resized(file, [&](std::uint32_t w, std::uint32_t h) {
            asked = {w, h};
            return PixelSize{c.w, c.h};
        });
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(asked, (std::pair{c.spec.width, c.spec.height}));
        const Image expected = resize_image(*decode_image(png), c.w, c.h, ResizeFilter::Area);
        const bool exact = c.spec.interlaced || c.w > c.spec.width;
        EXPECT_LE(max_difference(*got, expected), exact ? 0 : 1);
    }
}

TEST(DecodePngFileResized, BigInterlacedPicturesComeFromTheirLastPass) {
    // Over 4 million pixels: shrunk from every other row, close to the whole picture shrunk.
    test::PngSpec s;
    s.width = 2304, s.height = 2048, s.colour_type = PNG_COLOR_TYPE_RGB, s.interlaced = true;
    // No channel wraps around: 2303 / 9, 2047 / 8 and 4350 / 17 all come to 255. Neighbouring rows
    // thus differ by at most one step, and leaving out every other row barely changes the
    // averages. Noise here would push the result far past the tolerance of 2.
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::vector<std::uint8_t> row;
        for (std::uint32_t x = 0; x < s.width; ++x)
            row.insert(row.end(), {std::uint8_t(x / 9), std::uint8_t(y / 8), std::uint8_t((x + y) / 17)});
        s.rows.push_back(std::move(row));
    }
    const std::string png = test::write_png_with_libpng(s);
    TempFolder dir;
    auto got = decode_png_file_resized(dir.put("big.png", png), fixed(288, 256));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_LE(max_difference(*got, resize_image(*decode_image(png), 288, 256, ResizeFilter::Area)), 2);
}

TEST(DecodePngFileResized, WhatIsNoReadablePngFailsPromptly) {
    TempFolder dir;
    const std::string png = *encode_png(test::noise_image(64, 48));
    const fs::path fifo = dir.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder.png");
    struct Case {
        const char* name;
        fs::path path;
        // Left empty by the cases that fail for another reason than being cancelled.
        std::function<bool()> cancelled;
    };
    const Case cases[] = {
        {"missing", dir.path() / "missing.png", {}},
        {"fifo", fifo, {}},  // would block a reader that waits for a writer
        {"folder", dir.path() / "folder.png", {}},
        {"garbage", dir.put("garbage.png", "not a picture at all"), {}},
        {"truncated", dir.put("truncated.png", png.substr(0, png.size() / 2)), {}},
        {"jpeg", dir.put("jpeg.png", *encode_jpeg(test::noise_image(64, 48), 90)), {}},
        {"cancelled", dir.put("ok.png", png), [] { return true; }},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode_png_file_resized(c.path, fixed(8, 6), c.cancelled)) << c.name;
    // The file of the cancelled case decodes once nothing cancels it, so that failure came from
    // the callback and not from the file.
    EXPECT_TRUE(decode_png_file_resized(dir.path() / "ok.png", fixed(8, 6)));
}

}  // namespace
}  // namespace veltrane
