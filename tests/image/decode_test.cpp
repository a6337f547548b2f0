/*
 * Feeds the image decoders files made by the codec libraries, by the project's own encoders or by
 * hand, and compares the pixels with images computed from the same formulas. Lossless inputs must
 * match exactly, while JPEG and premultiplied alpha get a small tolerance. Bad input must come
 * back as an error whose text names the format, and oversized or falsely declared sizes must be
 * refused without large allocations. Further tests cover reading from disk, reading a PNG's size
 * from its header alone, and a seeded loop that damages files at random. Tests that need a file on
 * disk write it to the test temp directory.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <limits>
#include <zlib.h>

#include "image/codec.h"
#include "image/codec_internal.h"
#include "image/image_fixtures.h"

namespace veltrane {
namespace {

using test::make_image;

// Gives a fixed text for a successful decode, so a test that expects an error shows a readable
// mismatch instead of asking a good result for its error.
std::string error_of(const Result<Image>& r) { return r ? std::string("(decoded)") : r.error().message(); }

// ---- PNG: every colour type and depth to 8-bit RGBA ----------------------------------------------

struct PngCase {
    const char* name;
    test::PngSpec spec;
    Image expected;
};

// Leaves rows, palette and trns empty; the caller must fill in what the colour type needs before
// writing the file.
test::PngSpec spec(std::uint32_t w, std::uint32_t h, int colour_type, int bit_depth, bool interlaced = false) {
    test::PngSpec s;
    s.width = w, s.height = h, s.colour_type = colour_type, s.bit_depth = bit_depth, s.interlaced = interlaced;
    return s;
}

// Each block builds packed rows and the expected image from one shared formula. The rows follow
// the file's own layout, the expected image is always 8-bit RGBA.
std::vector<PngCase> png_cases() {
    std::vector<PngCase> cases;
    const std::uint32_t w = 5, h = 3;  // odd sizes catch row-stride mistakes
    // The callback gets a byte index within the row, not a pixel index, so each case works out
    // pixel and channel itself. Its result is cut to 8 bits.
    auto rows_of = [&](int bytes_per_row, auto sample) {
        std::vector<std::vector<std::uint8_t>> rows(h, std::vector<std::uint8_t>(bytes_per_row));
        for (std::uint32_t y = 0; y < h; ++y)
            for (int i = 0; i < bytes_per_row; ++i) rows[y][i] = std::uint8_t(sample(i, y));
        return rows;
    };
    // Differs between neighbouring pixels, rows and channels, so a swap of any of them shows. The
    // largest sum here is 4 * 50 + 2 * 20 + 3 * 60 = 420, which wraps to 164.
    auto v8 = [](std::uint32_t x, std::uint32_t y, int c) { return (x * 50 + y * 20 + c * 60) % 256; };

    {  // RGBA 8
        auto s = spec(w, h, PNG_COLOR_TYPE_RGBA, 8);
        // Four bytes per pixel: byte 6 is channel 2 of pixel 1.
        s.rows = rows_of(w * 4, [&](int i, std::uint32_t y) { return v8(i / 4, y, i % 4); });
        cases.push_back({"rgba8", s, make_image(w, h, v8)});
    }
    {  // RGB 8, interlaced
        auto s = spec(w, h, PNG_COLOR_TYPE_RGB, 8, true);
        s.rows = rows_of(w * 3, [&](int i, std::uint32_t y) { return v8(i / 3, y, i % 3); });
        // The file has no alpha, so the decoder has to supply 255. The rows are given in plain
        // order even though the file is interlaced.
        cases.push_back({"rgb8_interlaced", s,
                         make_image(w, h, [&](auto x, auto y, int c) { return c == 3 ? 255 : v8(x, y, c); })});
    }
    {  // RGBA 16: low bytes must round, not be cut off (v * 257 + 100 scales back to v)
        auto s = spec(w, h, PNG_COLOR_TYPE_RGBA, 16);
        s.rows = rows_of(w * 8, [&](int i, std::uint32_t y) {
            // Eight bytes per pixel, high byte first, so i / 2 counts samples. For v = 200 the
            // sample is 51500, or 0xC92C: taking the high byte alone would give 201, while 51500 /
            // 257 rounds to 200.
            const unsigned v = v8(i / 8, y, (i / 2) % 4) * 257 + 100;
            return i % 2 == 0 ? v >> 8 : v & 0xff;
        });
        cases.push_back({"rgba16", s, make_image(w, h, v8)});
    }
    {  // grey 2 bits: 0..3 expand to 0, 85, 170, 255
        auto s = spec(w, h, PNG_COLOR_TYPE_GRAY, 2);
        auto g = [](std::uint32_t x, std::uint32_t y) { return (x + y) % 4; };
        // Five pixels of 2 bits need two bytes, since PNG rows end on a whole byte.
        s.rows = rows_of(2, [&](int i, std::uint32_t y) {
            unsigned byte = 0;
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t x = i * 4 + k;
                // The leftmost pixel sits in the top two bits. Row 0 holds 0, 1, 2, 3, 0 and packs
                // to 0x1B, 0x00; positions past the width are filled with 0.
                byte |= (x < w ? g(x, y) : 0) << (6 - 2 * k);
            }
            return byte;
        });
        cases.push_back({"grey2", s, make_image(w, h, [&](auto x, auto y, int c) { return c == 3 ? 255 : g(x, y) * 85; })});
    }
    {  // grey 8 with a transparent grey level
        auto s = spec(w, h, PNG_COLOR_TYPE_GRAY, 8);
        s.rows = rows_of(w, [&](int i, std::uint32_t y) { return (i + y) % 2 ? 200 : 7; });
        // One 16-bit sample, high byte first: grey level 7 is the transparent one.
        s.trns = {0, 7};
        cases.push_back({"grey8_trns", s, make_image(w, h, [&](auto x, auto y, int c) {
                             const bool clear = (x + y) % 2 == 0;
                             // A transparent pixel keeps its grey value of 7 and loses only its
                             // alpha; clearing the colour too would fail here.
                             return c == 3 ? (clear ? 0 : 255) : (clear ? 7 : 200);
                         })});
    }
    {  // grey + alpha 16
        auto s = spec(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 16);
        s.rows = rows_of(w * 4, [&](int i, std::uint32_t y) {
            // Samples alternate grey and alpha, with alpha taken from channel 3 of the formula.
            // Multiplying by 257 makes both bytes equal, so rounding plays no part in this case.
            const unsigned v = v8(i / 4, y, (i / 2) % 2 ? 3 : 0) * 257;
            return i % 2 == 0 ? v >> 8 : v & 0xff;
        });
        cases.push_back({"grey_alpha16", s, make_image(w, h, [&](auto x, auto y, int c) { return v8(x, y, c == 3 ? 3 : 0); })});
    }
    {  // palette 4 bits with partial tRNS (entries past it are opaque)
        auto s = spec(w, h, PNG_COLOR_TYPE_PALETTE, 4);
        // Entries 0, 1 and 2 are red, green and blue, so entry n has its 255 in channel n. The
        // expected image relies on that.
        s.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
        s.trns = {128};
        s.rows = rows_of(3, [&](int i, std::uint32_t y) {
            auto idx = [&](std::uint32_t x) { return x < w ? (x + y) % 3 : 0; };
            // The left pixel goes in the high four bits. Row 0 holds 0, 1, 2, 0, 1 and packs to
            // 0x01, 0x20, 0x10, the last four bits being padding.
            return idx(i * 2) << 4 | idx(i * 2 + 1);
        });
        cases.push_back({"palette4_trns", s, make_image(w, h, [&](auto x, auto y, int c) {
                             const unsigned idx = (x + y) % 3;
                             if (c == 3) return idx == 0 ? 128u : 255u;
                             return unsigned(c) == idx ? 255u : 0u;
                         })});
    }
    return cases;
}

TEST(DecodePng, EveryColourTypeBecomesRgba8) {
    for (const auto& tc : png_cases()) {
        SCOPED_TRACE(tc.name);
        auto img = decode_image(test::write_png_with_libpng(tc.spec));
        ASSERT_TRUE(img) << img.error().full();
        // PNG is lossless, so no tolerance is allowed, even for the 16-bit cases.
        EXPECT_EQ(*img, tc.expected);
    }
}

// A PNG signature, an IHDR chunk declaring the given size and an empty IDAT chunk, CRCs correct.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    auto u32 = [](std::string& o, std::uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) o.push_back(char(v >> sh));
    };
    // The body starts with the four-letter chunk type. PNG's length field leaves the type out,
    // hence the - 4, but the CRC covers type and data together.
    auto chunk = [&](std::string body) {
        u32(s, std::uint32_t(body.size() - 4));
        s += body;
        u32(s, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string ihdr = "IHDR";
    u32(ihdr, w);
    u32(ihdr, h);
    // Bit depth 8 and colour type 6 (RGBA), then three zero bytes. The explicit length is needed
    // because the first zero would otherwise end the literal.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    chunk(ihdr);
    chunk("IDAT");
    return s;
}

// Patches the size in the first SOF marker of a JPEG.
std::string with_jpeg_size(std::string jpeg, std::uint16_t w, std::uint16_t h) {
    const auto sof = jpeg.find("\xff\xc0");
    // Without the marker the result is an empty string, which is refused as an unsupported format,
    // so the oversized JPEG case would fail visibly rather than pass.
    if (sof == std::string::npos) return {};
    // After the two marker bytes come a two-byte length and one byte of precision, so height
    // starts at offset 5 and width at 7, both high byte first.
    jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h);
    jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w);
    return jpeg;
}

// A hand-made little-endian TIFF of the given size whose pixel data is missing.
std::string tiff_header(std::uint32_t w, std::uint32_t h) {
    // The header ends with the offset of the first directory, 8, which is right behind it. The
    // length is explicit because the literal contains zero bytes.
    std::string s("II*\0\x08\0\0\0", 8);
    auto u16 = [&](std::uint16_t v) { s.push_back(char(v)), s.push_back(char(v >> 8)); };
    auto u32 = [&](std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); };
    // Tags stand in ascending order, as TIFF requires. The strip offset (273) is 200, but the file
    // ends after 8 + 2 + 9 * 12 + 4 = 122 bytes, so the pixel data lies beyond the end.
    const std::pair<std::uint16_t, std::uint32_t> tags[] = {
        {256, w}, {257, h}, {258, 8}, {259, 1}, {262, 1}, {273, 200}, {277, 1}, {278, h}, {279, w},
    };
    u16(std::size(tags));
    for (auto [tag, value] : tags) {
        u16(tag);
        // Giving all tags the LONG type lets one loop write them, with the value stored inside the
        // 12-byte entry.
        u16(4);  // LONG
        u32(1);
        u32(value);
    }
    // A next-directory offset of 0 ends the list of directories.
    u32(0);
    return s;
}

// The noise comes from a fixed default seed, so the tests that cut or patch these bytes start from
// the same picture on each run.
std::string small_png() { return *encode_png(test::noise_image(40, 30)); }
std::string small_jpeg() {
    Image img = test::noise_image(40, 30);
    return *encode_jpeg(img, 90);
}

TEST(DecodeImage, RefusesBadInputWithAClearMessage) {
    const std::string png = small_png(), jpeg = small_jpeg();
    const std::string tiff = test::write_tiff_with_libtiff(testing::TempDir(), 8, 8, 3, PHOTOMETRIC_RGB,
                                                           COMPRESSION_NONE, std::vector<std::uint8_t>(8 * 8 * 3, 9));
    std::string bad_crc = png;
    // The signature takes 8 bytes and the IHDR length, type and data take 4 + 4 + 13, so byte 29
    // is the first of the CRC. Flipping it leaves the header's values intact.
    bad_crc[29] ^= 1;  // inside IHDR's CRC
    struct Case {
        const char* name;
        std::string bytes;
        // The error must begin with message_start, while detail may stand anywhere in it, which
        // leaves room for a codec library's own wording.
        const char* message_start;
        const char* detail;
    };
    // The huge cases declare 400 million pixels or more, above the 16384 * 16384 = 268,435,456
    // that the size cap test accepts. Their files stay tiny, so the refusal has to come from the
    // declared size.
    const Case cases[] = {
        {"empty", "", "unsupported image format", ""},
        {"garbage", "GIF89a not really", "unsupported image format", ""},
        {"png_signature_only", png.substr(0, 8), "couldn't decode PNG: ", "truncated"},
        {"png_cut_in_idat", png.substr(0, png.size() / 2), "couldn't decode PNG: ", "truncated"},
        {"png_bad_crc", bad_crc, "couldn't decode PNG: ", "CRC"},
        {"png_huge", png_header(20000, 20000), "couldn't decode PNG: ", "too large"},
        {"png_zero_width", png_header(0, 10), "couldn't decode PNG: ", ""},
        {"jpeg_cut", jpeg.substr(0, jpeg.size() / 2), "couldn't decode JPEG: ", ""},
        {"jpeg_header_only", jpeg.substr(0, 4), "couldn't decode JPEG: ", ""},
        {"jpeg_huge", with_jpeg_size(jpeg, 65000, 65000), "couldn't decode JPEG: ", "too large"},
        {"tiff_cut", tiff.substr(0, 12), "couldn't decode TIFF: ", ""},
        {"tiff_huge", tiff_header(30000, 30000), "couldn't decode TIFF: ", "too large"},
        {"tiff_no_pixel_data", tiff_header(10, 10), "couldn't decode TIFF: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string msg = error_of(decode_image(c.bytes));
        EXPECT_TRUE(msg.starts_with(c.message_start)) << msg;
        EXPECT_NE(msg.find(c.detail), std::string::npos) << msg;
    }
}

// Every decoder asks the same question before it allocates: exactly the largest pixel count
// passes, one pixel more does not.
TEST(DecodeImage, SizeCapHoldsExactlyTheLargestPixelCount) {
    // The one-pixel-high cases show that the product is limited, not the length of a side. Sides
    // are 64-bit so that neither the cap plus one nor the products overflow.
    const struct {
        std::uint64_t width, height;
        bool allowed;
    } cases[] = {
        {16384, 16384, true},
        {16385, 16384, false},
        {codec::kMaxPixels, 1, true},
        {codec::kMaxPixels + 1, 1, false},
    };
    // check_dimensions reports a problem as text, so an empty result means the size is allowed.
    for (const auto& c : cases)
        EXPECT_EQ(codec::check_dimensions(c.width, c.height).empty(), c.allowed) << c.width << " x " << c.height;
}

// A few bytes after IHDR claim a text chunk (or a profile, or an Exif block) of almost 2 GiB. The
// decoder needs none of these chunks, so none is read into memory.
TEST(DecodePng, ClaimedHugeAncillaryChunksTakeNoMemory) {
    const std::string png = small_png();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const char* type : {"tEXt", "zTXt", "iTXt", "eXIf", "sPLT", "iCCP"}) {
        // The first 33 bytes are the signature and the complete IHDR chunk. The claimed length
        // 0x7f000025 is 2,130,706,469, just under PNG's limit of 2^31 - 1, so it can't be
        // dismissed as an illegal length. Seven bytes of data follow.
        const std::string bytes = png.substr(0, 33) + std::string("\x7f\x00\x00\x25", 4) + type + "Comment";
        EXPECT_EQ(error_of(decode_image(bytes)), "couldn't decode PNG: the file is truncated") << type;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux reports the peak in kilobytes, so the margin is 256 MiB. The peak never falls during a
    // process, so the difference measures growth beyond what earlier tests had already reached.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
}

// ---- JPEG -----------------------------------------------------------------------------------------

int max_diff(const Image& a, const Image& b) {
    int m = 0;
    // Samples are promoted to int before subtracting, so the difference may be negative. The loop
    // stops at the shorter image and says nothing about size; a caller that cares must compare
    // width and height itself.
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) m = std::max(m, std::abs(a.rgba[i] - b.rgba[i]));
    return m;
}

TEST(DecodeJpeg, GreyAndCmykBecomeOpaqueRgba) {
    const std::uint32_t w = 16, h = 8;
    std::vector<std::uint8_t> grey(w * h), cmyk(w * h * 4);
    // A horizontal ramp from 0 to 240 in steps of 16, the same in all rows.
    for (std::uint32_t i = 0; i < w * h; ++i) grey[i] = std::uint8_t(i % w * 16);
    // Adobe CMYK stores inverted inks: (255, 0, 0, 255) is no cyan, full magenta and yellow, no black: red.
    for (std::uint32_t i = 0; i < w * h; ++i) std::memcpy(&cmyk[i * 4], "\xff\x00\x00\xff", 4);

    auto g = decode_image(test::write_jpeg_with_libjpeg(w, h, 1, JCS_GRAYSCALE, grey));
    ASSERT_TRUE(g) << g.error().full();
    // JPEG is lossy, so samples may be off by up to 3. The same tolerance serves the CMYK picture
    // below.
    EXPECT_LE(max_diff(*g, make_image(w, h, [](auto x, auto, int c) { return c == 3 ? 255u : x * 16; })), 3);

    auto c = decode_image(test::write_jpeg_with_libjpeg(w, h, 4, JCS_CMYK, cmyk));
    ASSERT_TRUE(c) << c.error().full();
    EXPECT_LE(max_diff(*c, make_image(w, h, [](auto, auto, int ch) { return ch == 0 || ch == 3 ? 255 : 0; })), 3);
}

// ---- TIFF -----------------------------------------------------------------------------------------

TEST(DecodeTiff, KeepsStraightAlphaAndReadsGrey) {
    const std::uint32_t w = 6, h = 5;
    // Alpha rises by column from 40 to 240 and never reaches 0, where the colour would be lost. At
    // alpha 40 a premultiplied channel has 41 levels, about 6.4 apart once divided back, so
    // rounding moves a value by up to about 3.
    const Image rgba = make_image(w, h, [](auto x, auto y, int c) { return c == 3 ? 40 + x * 40 : (x * 37 + y * 11 + c * 70) % 256; });
    auto t = decode_image(test::write_tiff_with_libtiff(testing::TempDir(), w, h, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW,
                                                       rgba.rgba));
    ASSERT_TRUE(t) << t.error().full();
    // The size is checked first because max_diff ignores any bytes that one image has beyond the
    // other.
    ASSERT_EQ(t->width, w);
    ASSERT_EQ(t->height, h);
    // Premultiplying and back costs at most a few steps at the lowest alpha (40).
    EXPECT_LE(max_diff(*t, rgba), 4);

    std::vector<std::uint8_t> grey(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i) grey[i] = std::uint8_t(i * 8);
    auto g = decode_image(test::write_tiff_with_libtiff(testing::TempDir(), w, h, 1, PHOTOMETRIC_MINISBLACK,
                                                       COMPRESSION_NONE, grey));
    ASSERT_TRUE(g) << g.error().full();
    // Grey has no alpha to multiply by and the file is uncompressed, so this comparison is exact.
    // The largest sample is 29 * 8 = 232, so the ramp doesn't wrap.
    EXPECT_EQ(*g, make_image(w, h, [&](auto x, auto y, int c) { return c == 3 ? 255 : grey[y * w + x]; }));
}

// Floating-point samples: 0.0 to 1.0 becomes 0 to 255, rounded; beyond is clamped, NaN is 0.
TEST(DecodeTiff, ReadsFloatingPointSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::uint32_t width;
        // An extra of -1 means that there is no channel beyond the colours.
        int bits, components, photometric, extra;
        bool separate;
        std::vector<double> samples;
        std::vector<std::uint8_t> want;  // RGBA of the pixels in order
    };
    // 0.5 scales to 127.5 and rounds to 128; 0.25 gives 64 and 0.75 gives 191. The premultiplied
    // case divides by its alpha first: 0.25 / 0.5 = 0.5 becomes 128 and 0.125 / 0.5 = 0.25 becomes
    // 64. White-is-zero inverts: 1 - 0.25 = 0.75 becomes 191.
    const std::vector<Case> cases = {
        {"32-bit RGB", 3, 32, 3, PHOTOMETRIC_RGB, -1, false, {0, 0.5, 1, 2, -1, 0.2, 0.25, nan, 0.75},
         {0, 128, 255, 255, 255, 0, 51, 255, 64, 0, 191, 255}},
        {"64-bit grey", 2, 64, 1, PHOTOMETRIC_MINISBLACK, -1, false, {0.5, 1.5}, {128, 128, 128, 255, 255, 255, 255, 255}},
        {"16-bit grey and alpha", 2, 16, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, false, {0.25, 0.5, 1, 0},
         {64, 64, 64, 128, 255, 255, 255, 0}},
        {"16-bit RGBA in planes, premultiplied", 1, 16, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, true,
         {0.25, 0.125, 0.5, 0.5}, {128, 64, 255, 128}},
        {"32-bit white is zero", 1, 32, 1, PHOTOMETRIC_MINISWHITE, -1, false, {0.25}, {191, 191, 191, 255}},
        {"32-bit RGB and a sample of no stated meaning: no alpha", 1, 32, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNSPECIFIED,
         false, {0.5, 0.25, 1, 0}, {128, 64, 255, 255}},
    };
    for (const auto& c : cases) {
        // Height keeps its default of 1, so each case is a single row and samples needs width *
        // components values.
        test::FloatTiffSpec spec;
        spec.width = c.width;
        spec.bits = c.bits;
        spec.components = c.components;
        spec.photometric = c.photometric;
        spec.extra = c.extra;
        spec.separate = c.separate;
        spec.samples = c.samples;
        auto img = decode_image(test::write_float_tiff_with_libtiff(testing::TempDir(), spec));
        ASSERT_TRUE(img) << c.name << ": " << img.error().full();
        EXPECT_EQ(img->width, c.width) << c.name;
        EXPECT_EQ(img->rgba, c.want) << c.name;
    }
}

// ---- files ----------------------------------------------------------------------------------------

TEST(ReadImageFile, ReadsWhatWritePngFileWroteAndNamesMissingFiles) {
    const auto dir = std::filesystem::path(testing::TempDir());
    const Image img = test::noise_image(7, 3);
    ASSERT_TRUE(write_png_file(img, dir / "round.png"));
    auto back = read_image_file(dir / "round.png");
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, img);

    auto missing = read_image_file(dir / "missing.png");
    ASSERT_FALSE(missing);
    // The message has to carry both the file's name and the system's reason.
    EXPECT_NE(missing.error().message().find("missing.png"), std::string::npos);
    EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);
}


// The pin and thumbnail windows size themselves from the header alone.
TEST(ReadPngSize, ReadsTheHeaderAndRefusesEmptySides) {
    const auto dir = std::filesystem::path(testing::TempDir());
    ASSERT_TRUE(write_png_file(test::noise_image(7, 3), dir / "size.png"));
    EXPECT_EQ(read_png_size(dir / "size.png"), (PixelSize{7, 3}));

    std::string head;
    {
        std::ifstream in(dir / "size.png", std::ios::binary);
        // 24 bytes reach exactly to the end of the size: 8 of signature, 4 of chunk length, 4 of
        // type, then width at offset 16 and height at offset 20.
        head.resize(24);
        in.read(head.data(), 24);
    }
    auto with = [&](std::string bytes, const char* name) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return read_png_size(dir / name);
    };
    std::string zero_width = head;
    zero_width.replace(16, 4, std::string(4, '\0'));
    std::string zero_height = head;
    zero_height.replace(20, 4, std::string(4, '\0'));
    EXPECT_EQ(with(zero_width, "w0.png"), std::nullopt);
    EXPECT_EQ(with(zero_height, "h0.png"), std::nullopt);
    // Cut after the width, so the height is missing.
    EXPECT_EQ(with(head.substr(0, 20), "short.png"), std::nullopt);
    // Padded to 6 + 18 = 24 bytes, so the file is long enough and has to be refused for its
    // content.
    EXPECT_EQ(with("GIF89a" + std::string(18, 'x'), "gif.png"), std::nullopt);
    EXPECT_EQ(read_png_size(dir / "missing.png"), std::nullopt);
}
}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// One random change that keeps the 8-byte signature: bit flips, a cut, a run of 0xff, bytes put
// in, bytes taken out, or a piece of the file repeated elsewhere (chunks and markers out of place).
void damage(std::string& bytes, std::mt19937& rng) {
    // Picks an index from 8 to the last byte. The string must be longer than 8 bytes, or the
    // remainder would divide by zero; the calling loop checks this before each call.
    const auto at = [&] { return 8 + rng() % (bytes.size() - 8); };
    switch (rng() % 6) {
        case 0:
            for (int k = 0; k < 4; ++k) bytes[at()] ^= char(1 << (rng() % 8));
            break;
        // The cut can leave just the 8 protected bytes, after which the caller stops damaging this
        // copy.
        case 1: bytes.resize(at()); break;
        case 2: {
            const std::size_t i = at();
            // The run is clamped to the end, since fill_n itself checks no bounds.
            std::fill_n(bytes.begin() + i, std::min<std::size_t>(16, bytes.size() - i), '\xff');
            break;
        }
        case 3: bytes.insert(at(), std::string(1 + rng() % 8, char(rng()))); break;
        // erase stops at the end of the string, so a count that reaches past it is harmless.
        case 4: bytes.erase(at(), 1 + rng() % 16); break;
        default: {
            const std::size_t from = at();
            // substr makes a separate copy, clamped to the end, before insert moves any bytes, so
            // the two positions may overlap.
            bytes.insert(at(), bytes.substr(from, 1 + rng() % 64));
            break;
        }
    }
}

// Damaged files decode or fail cleanly, never crash or leak: a short mutation loop that mostly
// earns its keep under the sanitizers.
TEST(DecodeImage, SurvivesDamagedFiles) {
    const std::uint32_t w = 24, h = 17;
    const Image img = test::noise_image(w, h, 3);
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> cmyk(w * h * 4);
    for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = std::uint8_t(i * 13);
    std::vector<std::uint8_t> rgba_samples(img.rgba.begin(), img.rgba.end());
    // An interlaced palette image with 16 equal entries; the rows use index 5, which is in range
    // until damage changes it.
    test::PngSpec palette = spec(w, h, PNG_COLOR_TYPE_PALETTE, 8, true);
    palette.palette.assign(3 * 16, 100);
    palette.rows.assign(h, std::vector<std::uint8_t>(w, 5));
    // The set mixes the project's own encoders with the codec libraries, to reach different
    // decoding paths: interlacing, CMYK, alpha, LZW and deflate.
    const std::string originals[] = {
        *encode_png(img),
        test::write_png_with_libpng(palette),
        *encode_jpeg(img, 80),
        test::write_jpeg_with_libjpeg(w, h, 3, JCS_RGB, rgb),
        test::write_jpeg_with_libjpeg(w, h, 4, JCS_CMYK, cmyk),
        test::write_tiff_with_libtiff(testing::TempDir(), w, h, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, rgba_samples),
        test::write_tiff_with_libtiff(testing::TempDir(), w, h, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, rgb),
    };
    // The fixed seed makes a failing round repeatable with the same build.
    std::mt19937 rng(99);
    for (const std::string& original : originals) {
        for (int round = 0; round < 300; ++round) {
            std::string bytes = original;
            // One to three changes are applied to a fresh copy, so damage doesn't pile up from
            // round to round.
            for (int n = 1 + rng() % 3; n > 0 && bytes.size() > 8; --n) damage(bytes, rng);
            auto r = decode_image(bytes);
            if (r) {
                // Some damage goes unnoticed by the format, so a decode may succeed with other
                // pixels. What must hold is that the buffer fits the reported size.
                EXPECT_EQ(r->rgba.size(), std::size_t(r->width) * r->height * 4);
            } else {
                // The first 8 bytes are intact, so the format is still recognised and the error
                // must come from its decoder, not from the unsupported-format path.
                EXPECT_TRUE(r.error().message().starts_with("couldn't decode ")) << r.error().message();
            }
        }
    }
}

}  // namespace
}  // namespace veltrane
