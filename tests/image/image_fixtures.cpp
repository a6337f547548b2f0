/*
 * Makes PNG, JPEG and TIFF files with libpng, libjpeg and libtiff and returns them as byte
 * strings, and decodes PNG with libpng for comparison. The PNG and JPEG writers work in memory.
 * The TIFF writers go through a temporary file in the caller's folder, which they read back and
 * delete. In each writer the order of calls matters: the header fields are set first, then the
 * rows are written, and the bytes are complete only after the closing call.
 */
#include "image/image_fixtures.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace veltrane::test {
namespace {

void append_bytes(png_structp png, png_bytep data, std::size_t n) {
    // The io pointer is the `out` string that write_png_with_libpng registers along with this
    // callback.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Appending to a string leaves nothing to flush, but the function is still needed: given a null
// one, libpng falls back to its stdio flush, which would treat the string as a FILE.
void no_flush(png_structp) {}

}  // namespace

std::string write_png_with_libpng(const PngSpec& spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to here, so a spec it rejects ends the test program
    // instead of returning a broken file.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // The bound i + 2 drops an incomplete triple at the end: 7 bytes give two colours.
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        pal.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), int(pal.size()));
    if (!spec.trns.empty()) {
        // With a palette, trns holds one alpha per entry. For grey and RGB it is a single colour
        // to be treated as transparent, stored as 16-bit samples with the high byte first.
        if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
        } else {
            png_color_16 c{};
            // The bytes 0x01, 0x02 become 0x0102 = 258. At least two bytes are needed here, which
            // the non-empty check alone doesn't ensure.
            auto s16 = [&](std::size_t i) { return png_uint_16(spec.trns[2 * i] << 8 | spec.trns[2 * i + 1]); };
            c.gray = s16(0);
            if (spec.trns.size() >= 6) c.red = s16(0), c.green = s16(1), c.blue = s16(2);
            png_set_tRNS(png, info, nullptr, 0, &c);
        }
    }
    // Writes the chunks that come before the pixels, so the palette and transparency have to be
    // set by now.
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // Only pointers are collected, with no copy of the samples. libpng reads one row per line of
    // the height, so spec.rows needs that many, each long enough for the width, depth and colour
    // type.
    for (auto& r : spec.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Image read_png_with_libpng(const std::string& bytes) {
    png_image pi{};
    // libpng checks the version before anything else, so it has to be set before the read begins.
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size())) return {};
    // Set between the two read calls: the first fills in the file's own format, and the second
    // converts to the one requested here.
    pi.format = PNG_FORMAT_RGBA;
    Image img(pi.width, pi.height);
    // A row stride of 0 means rows packed without gaps, as in img.rgba.
    if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) {
        png_image_free(&pi);
        return {};
    }
    return img;
}

std::string write_jpeg_with_libjpeg(std::uint32_t w, std::uint32_t h, int components, int colour_space,
                                    const std::vector<std::uint8_t>& samples, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before the compressor is created, since creating it can
    // already report an error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and replaces it as the output grows. `buf` and `size` are final
    // only after jpeg_finish_compress, and the buffer is then the caller's to free.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = J_COLOR_SPACE(colour_space);
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // quality, so the quality comes after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. At width 10 with 3
        // components, row 2 starts at sample 60.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t(c.next_scanline) * w * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

std::string write_tiff_with_libtiff(const std::string& dir, std::uint32_t w, std::uint32_t h, int components,
                                    int photometric, int compression, const std::vector<std::uint8_t>& samples) {
    static int counter = 0;
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for calls within one program.
    const std::string path = dir + "/fixture-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("TIFFOpen failed");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, components);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Two rows per strip, so even a small image has several: 5 rows make 3 strips, the last with
    // one row.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    if (components == 2 || components == 4) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    for (std::uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<std::uint8_t*>(samples.data() + std::size_t(y) * w * components), y, 0);
    // Closing writes the directory that describes the strips, so the file can't be read back
    // before this.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

namespace {
// The half-precision bits of a value that half precision holds (tests use such values), else the nearest below.
std::uint16_t to_half(double v) {
    if (std::isnan(v)) return 0x7E00;
    std::uint16_t sign = v < 0 ? 0x8000 : 0;
    v = std::fabs(v);
    if (v == 0) return sign;
    // 65520 lies halfway between 65504, the largest finite half, and 65536; from there on the
    // result is infinity.
    if (v >= 65520) return sign | 0x7C00;
    int e = 0;
    const double m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // Below 2^-14 a half has no implicit leading 1 and counts in steps of 2^-24: 2^-15 becomes
    // 512, or 0x0200.
    if (e - 1 < -14) return sign | std::uint16_t(std::lround(std::ldexp(v, 24)));
    // For 1.5, frexp gives m = 0.75 and e = 1. The exponent field is 15, or 0x3C00, and the
    // fraction is 0.5 * 1024 = 0x200, so the result is 0x3E00.
    return sign | std::uint16_t((e - 1 + 15) << 10) | std::uint16_t(std::lround((m * 2 - 1) * 1024) & 0x3FF);
}
}  // namespace

std::string write_float_tiff_with_libtiff(const std::string& dir, const FloatTiffSpec& spec) {
    static int counter = 0;
    const std::string path = dir + "/float-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("TIFFOpen failed");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.components);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits);
    // Without this tag a reader takes the samples for unsigned integers, the TIFF default.
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, spec.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    if (spec.extra >= 0) {
        std::uint16_t extra = std::uint16_t(spec.extra);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::size_t step = std::size_t(spec.bits) / 8;
    // Stores one sample in the machine's byte order, which is also the order libtiff gives a new
    // file. memcpy is used because `row` is a plain byte buffer.
    auto put = [&](std::uint8_t* out, double v) {
        if (spec.bits == 16) {
            const std::uint16_t h = to_half(v);
            std::memcpy(out, &h, 2);
        } else if (spec.bits == 32) {
            const float f = float(v);
            std::memcpy(out, &f, 4);
        } else {
            std::memcpy(out, &v, 8);
        }
    };
    // With separate planes each channel is written as a full image of one sample per pixel;
    // otherwise there is one pass with all channels side by side.
    const int planes = spec.separate ? spec.components : 1;
    const int per_pixel = spec.separate ? 1 : spec.components;
    std::vector<std::uint8_t> row(std::size_t(spec.width) * per_pixel * step);
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y = 0; y < spec.height; ++y) {
            for (std::uint32_t x = 0; x < spec.width; ++x)
                for (int c = 0; c < per_pixel; ++c) {
                    // spec.samples is interleaved in both layouts, so only the channel picked
                    // differs. For 3 components, plane 2 at x = 1, y = 0 reads sample 1 * 3 + 2 =
                    // 5.
                    const int channel = spec.separate ? plane : c;
                    put(row.data() + (std::size_t(x) * per_pixel + c) * step,
                        spec.samples[(std::size_t(y) * spec.width + x) * spec.components + channel]);
                }
            TIFFWriteScanline(t, row.data(), y, std::uint16_t(plane));
        }
    }
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

}  // namespace veltrane::test
