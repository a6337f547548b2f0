/*
 * Encodes small and large images to PNG, JPEG and TIFF, then decodes the bytes and compares them
 * with the source. PNG and TIFF have to come back exact, alpha included, while JPEG is judged by
 * its header segments and a mean error. PNG output is also read by libpng itself, so a mistake
 * shared by the project's encoder and decoder can't cancel out. Images that a format can't hold
 * have to come back as errors.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "image/codec.h"
#include "image/image_fixtures.h"

namespace veltrane {
namespace {

using test::make_image;

// A screenshot-like picture: flat panels, text-like strokes, a gradient and a noisy "photo".
Image busy_image(std::uint32_t w, std::uint32_t h) {
    // Noise goes in first because the loop overwrites only the left two thirds; the right third
    // keeps its random bytes, alpha included.
    Image img = test::noise_image(w, h, 7);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            if (x < w / 3) {
                // Rows 10 to 15 of every 16 stay blank, like the gaps between lines of text.
                const bool ink = (x * 7 + y * 3) % 11 < 2 && y % 16 < 10;
                p[0] = p[1] = p[2] = ink ? 20 : 245;
                p[3] = 255;
            } else if (x < 2 * w / 3) {
                // The casts wrap at 256, so the gradient restarts across a wide image; alpha
                // varies only from 249 to 255.
                p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 128, p[3] = std::uint8_t(255 - y % 7);
            }
        }
    return img;
}

TEST(EncodePng, LibpngReadsBackTheExactPixels) {
    struct Case {
        const char* name;
        Image image;
    };
    const Case cases[] = {
        {"1x1", make_image(1, 1, [](auto, auto, int c) { return 10 + c; })},
        {"odd_7x5", test::noise_image(7, 5)},
        {"tall_1x4000", test::noise_image(1, 4000)},
        {"wide_4000x1", test::noise_image(4000, 1)},
        {"transparent", Image(64, 33)},
        {"noise_517x300", test::noise_image(517, 300)},
        // Several bands, compressed on several threads and joined.
        {"busy_1999x1201", busy_image(1999, 1201)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = encode_png(c.image);
        // ASSERT rather than EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(png) << png.error().full();
        EXPECT_EQ(test::read_png_with_libpng(*png), c.image);
        auto ours = decode_image(*png);
        ASSERT_TRUE(ours) << ours.error().full();
        EXPECT_EQ(*ours, c.image);
        // The pieces a file writer takes are the same bytes.
        auto pieces = encode_png_pieces(c.image);
        ASSERT_TRUE(pieces) << pieces.error().full();
        EXPECT_EQ(pieces->joined(), *png);
        EXPECT_EQ(pieces->size(), png->size());
    }
}

TEST(EncodePng, RefusesImagesWithoutPixels) {
    Image bad(4, 4);
    // A 4x4 image needs 4 * 4 * 4 = 64 bytes, so with 10 its size and its pixels disagree although
    // neither side is zero.
    bad.rgba.resize(10);
    for (const Image& img : {Image(0, 5), Image(5, 0), bad}) {
        auto png = encode_png(img);
        ASSERT_FALSE(png);
        EXPECT_TRUE(png.error().message().starts_with("couldn't encode PNG: ")) << png.error().message();
    }
    auto written = write_png_file(Image(0, 0), std::filesystem::path(testing::TempDir()) / "never.png");
    EXPECT_FALSE(written);
    // A refused write has to leave nothing on disk. A never.png already in the temp folder would
    // fail this check too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(testing::TempDir()) / "never.png"));
}

TEST(WritePngFile, ReportsAMissingFolder) {
    // The write is expected to fail rather than create the folder, and its message has to name the
    // path.
    auto r = write_png_file(Image(2, 2), std::filesystem::path(testing::TempDir()) / "no-such-dir" / "x.png");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("no-such-dir/x.png"), std::string::npos) << r.error().message();
}

// ---- JPEG -----------------------------------------------------------------------------------------

// The bytes of the first marker segment of `type` (after its length), empty when absent.
std::string jpeg_segment(const std::string& jpeg, unsigned char type) {
    // Starts at 2 to skip the start-of-image marker, which has no length. A segment's length
    // counts its own two bytes but not the marker: with a length of 16 the payload is 14 bytes
    // from i + 4, and the next marker is at i + 18.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (std::uint8_t(jpeg[i]) != 0xff) return {};
        const unsigned char t = std::uint8_t(jpeg[i + 1]);
        const std::size_t len = std::uint8_t(jpeg[i + 2]) << 8 | std::uint8_t(jpeg[i + 3]);
        if (t == type) return jpeg.substr(i + 4, len - 2);
        if (t == 0xda) return {};  // start of scan: no more headers
        i += 2 + len;
    }
    return {};
}

TEST(EncodeJpeg, BaselineFullChromaAtTheGivenQuality) {
    // Alpha is 77, not 255, so that blending it into the colours would show up as a large error
    // below.
    const Image img = make_image(64, 48, [](auto x, auto y, int c) { return c == 3 ? 77u : (x * 3 + y * 2 + c * 40) % 256; });
    auto jpeg = encode_jpeg(img, 85);
    ASSERT_TRUE(jpeg) << jpeg.error().full();

    ASSERT_TRUE(jpeg->starts_with("\xff\xd8")) << "SOI";
    // The length is passed explicitly because a string built from the literal alone would stop
    // before the zero byte.
    EXPECT_EQ(jpeg_segment(*jpeg, 0xe0).substr(0, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(jpeg_segment(*jpeg, 0xc2), "") << "not progressive";
    const std::string sof = jpeg_segment(*jpeg, 0xc0);
    // Six bytes for precision, height, width and component count, then three per component: id,
    // sampling factors, table number.
    ASSERT_EQ(sof.size(), 6u + 3 * 3) << "baseline, three components";
    // 0x11 is a sampling factor of 1 both ways. The same value for all three components means the
    // chroma isn't subsampled; for component 1 the byte read is 6 + 3 + 1 = 10.
    for (int comp = 0; comp < 3; ++comp) EXPECT_EQ(std::uint8_t(sof[6 + comp * 3 + 1]), 0x11) << "component " << comp;
    // Quality 85 scales the standard tables to 30 %: the luminance DC entry 16 becomes (16 * 30 + 50) / 100 = 5.
    const std::string dqt = jpeg_segment(*jpeg, 0xdb);
    ASSERT_GE(dqt.size(), 2u);
    // Byte 0 holds the table's precision and number, so the first entry, the DC one, is byte 1.
    EXPECT_EQ(std::uint8_t(dqt[1]), 5);

    auto back = decode_image(*jpeg);
    ASSERT_TRUE(back) << back.error().full();
    ASSERT_EQ(back->width, 64u);
    ASSERT_EQ(back->height, 48u);
    long total = 0;
    for (std::size_t i = 0; i < img.rgba.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(back->rgba[i], 255) << "alpha is dropped, not blended";
            continue;
        }
        total += std::abs(int(img.rgba[i]) - back->rgba[i]);
    }
    // Mean error per colour sample: 64 * 48 * 3 = 9216 samples, so the total has to stay below
    // 27648.
    EXPECT_LT(double(total) / (img.rgba.size() * 3 / 4), 3.0);
}

TEST(EncodeJpeg, RefusesImagesItCannotHold) {
    // JPEG stores each side in 16 bits, so 70000 is past the largest value of 65535.
    for (const Image& img : {Image(0, 3), Image(70000, 1)}) {
        auto jpeg = encode_jpeg(img, 85);
        ASSERT_FALSE(jpeg);
        EXPECT_TRUE(jpeg.error().message().starts_with("couldn't encode JPEG: ")) << jpeg.error().message();
    }
}

TEST(EncodeTiff, ReadsBackTheExactPixelsAlphaIncluded) {
    struct Case {
        const char* name;
        Image image;
    };
    const Case cases[] = {
        {"1x1", make_image(1, 1, [](auto, auto, int c) { return 10 + c; })},
        {"transparent", Image(64, 33)},
        {"noise_517x300", test::noise_image(517, 300)},
        // Several strips.
        {"busy_700x900", busy_image(700, 900)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tiff = encode_tiff(c.image);
        ASSERT_TRUE(tiff) << tiff.error().full();
        auto back = decode_image(*tiff);
        ASSERT_TRUE(back) << back.error().full();
        // Colour at low alpha too: straight alpha is read back as it was written.
        EXPECT_EQ(*back, c.image);
    }
    EXPECT_FALSE(encode_tiff(Image(0, 4)));
}

}  // namespace
}  // namespace veltrane
