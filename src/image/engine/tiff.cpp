// Inside the module "veltrane-tiff": TIFF decoding from memory with libtiff (first page) to 8-bit RGBA, and 8-bit RGBA encoding.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <algorithm>

#include <tiffio.h>

#include "image/codec_internal.h"
#include "image/tiff_internal.h"

namespace veltrane::codec {
namespace {

// Largest single allocation libtiff may make for a strip or tile.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(256) << 20;

// The file being decoded, handed to the callbacks as their handle. `data` only views the caller's
// bytes, so they must outlive the open TIFF. `error` stays empty until libtiff reports a failure.
struct TiffSource {
    std::string_view data;
    toff_t pos = 0;
    char error[256] = {};
};

// Reading, seeking and sizing work alike on the memory file read from and the one written to.
template <class File>
tsize_t memory_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<File*>(h);
    // A seek may leave `pos` past the end, so this test must come before the subtraction below,
    // which would otherwise wrap. A read that crosses the end is cut short: 10 bytes asked for at
    // position 95 of 100 give 5.
    if (n <= 0 || f->pos >= f->data.size()) return 0;
    const std::size_t count = std::min<std::size_t>(std::size_t(n), f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, count);
    f->pos += count;
    return tsize_t(count);
}

template <class File>
toff_t memory_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<File*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    else if (whence == SEEK_END) base = f->data.size();
    else if (whence != SEEK_SET) return toff_t(-1);
    // Offsets are unsigned, so a sum that would wrap is refused. A position past the end is
    // accepted: memory_read returns 0 there, and sink_write fills the gap.
    if (off > UINT64_MAX - base) return toff_t(-1);
    f->pos = base + off;
    return f->pos;
}

template <class File>
toff_t memory_size(thandle_t h) {
    return static_cast<File*>(h)->data.size();
}

// Returning 1 tells libtiff that the message is dealt with, so its global handler stays silent.
// Text longer than the buffer is cut off.
template <class File>
int on_memory_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* f = static_cast<File*>(user);
    if (f->error[0] == '\0') std::vsnprintf(f->error, sizeof f->error, fmt, ap);  // keep the first cause
    return 1;
}

// A decode has nowhere to write, so an attempt is reported as a failure.
tsize_t tiff_no_write(thandle_t, tdata_t, tsize_t) { return -1; }

// The bytes belong to the TiffSource or TiffSink in the caller's frame, so closing the TIFF
// releases nothing here.
int tiff_close(thandle_t) { return 0; }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Warnings are dropped and must not reach `error`, because a text left there makes a finished
// encode count as failed.
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The growing file of an encode; libtiff seeks back to patch its directory offsets.
struct TiffSink {
    std::string data;
    toff_t pos = 0;
    char error[256] = {};
};

tsize_t sink_write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* sink = static_cast<TiffSink*>(h);
    if (n < 0) return -1;
    // A write may land inside the file, where it overwrites, or past its end, where resize fills
    // the gap with zeros. With 100 bytes held, 10 bytes at position 120 grow the file to 130 and
    // leave bytes 100 to 119 zero.
    const std::size_t end = std::size_t(sink->pos) + std::size_t(n);
    try {
        if (end > sink->data.size()) sink->data.resize(end);
    } catch (const std::bad_alloc&) {
        // An exception must not travel through libtiff's C frames, so running out of memory
        // becomes a failed write.
        return -1;
    }
    std::memcpy(sink->data.data() + sink->pos, buf, std::size_t(n));
    sink->pos = end;
    return n;
}

// Closing can still call back into the source or sink, so that object must be declared before the
// TIFF pointer and outlive it.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Divides the alpha back out, adding a / 2 to round to nearest; `a` must not be 0. c = 64 with a =
// 128 gives 16384 / 128 = 128. A colour above its alpha would exceed 255 and is clamped.
std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t v = (c * 255 + a / 2) / a;
    return std::uint8_t(v > 255 ? 255 : v);
}

// A floating-point sample of `bits` bits (16, 32 or 64, in the machine's byte order).
double float_sample(const std::uint8_t* p, std::uint16_t bits) {
    if (bits == 32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (bits == 64) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    const int sign = (h & 0x8000) ? -1 : 1, exponent = (h >> 10) & 0x1F, fraction = h & 0x3FF;
    if (exponent == 0x1F) return fraction ? std::numeric_limits<double>::quiet_NaN() : sign * HUGE_VAL;
    // Zero and subnormal halves have no implied leading 1, so the fraction simply counts steps of
    // 2^-24.
    if (exponent == 0) return sign * std::ldexp(double(fraction), -24);
    // Normal halves have an implied leading 1 (0x400); 25 is the exponent bias 15 plus the 10
    // fraction bits. 0x3C00 has exponent 15 and fraction 0, which gives 1024 * 2^-10 = 1.0.
    return sign * std::ldexp(double(fraction | 0x400), exponent - 25);
}

// 0.0 to 1.0 becomes 0 to 255, rounded; anything beyond is clamped and NaN is 0.
std::uint8_t unit_to_byte(double v) {
    // Written as a negation so that NaN, for which the comparison is false, also returns here and
    // never reaches the cast below.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return std::uint8_t(v * 255 + 0.5);
}

// Floating-point samples (grey or RGB, with or without alpha, in strips), which libtiff's RGBA
// interface refuses.
template <class Fail>
Result<Image> decode_float_tiff(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t bits, Fail fail_with) {
    std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // The photometric tag has no library default, so without it the sample count decides: three or
    // more samples are taken as RGB, fewer as grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (bits != 16 && bits != 32 && bits != 64) return failf("couldn't decode TIFF: can not handle {}-bit floating-point samples", bits);
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    if (!rgb && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)
        return fail("couldn't decode TIFF: floating-point samples only in grey or RGB are supported");
    const std::uint16_t colours = rgb ? 3 : 1;
    if (samples < colours) return fail("couldn't decode TIFF: too few samples per pixel");
    if (TIFFIsTiled(tif)) return fail("couldn't decode TIFF: tiled floating-point images are not supported");
    // The first extra sample is alpha when it says so; other extra samples are left out.
    const bool alpha = samples > colours && extra_count > 0 && extra[0] != EXTRASAMPLE_UNSPECIFIED;
    const bool premultiplied = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    const std::size_t step = bits / 8;
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const std::uint64_t line = TIFFScanlineSize64(tif);
    // With separate planes a scanline holds one sample per pixel, otherwise all of them: 100 RGB
    // pixels of 32 bits need 400 or 1200 bytes. The check below keeps `at` inside its row buffers.
    const std::uint64_t needed = std::uint64_t(width) * step * (separate ? 1 : samples);
    if (line < needed) return fail_with("the rows are shorter than the image");

    Image image;
    try {
        image = Image(width, height);
    } catch (const std::bad_alloc&) {
        return fail("couldn't decode TIFF: out of memory");
    }
    // Separate planes need one buffer per colour, plus one for alpha, which follows the colours at
    // index `colours`. Interleaved data fits in a single buffer.
    const std::uint16_t planes = separate ? std::uint16_t(colours + (alpha ? 1 : 0)) : 1;
    std::vector<std::vector<std::uint8_t>> rows(planes, std::vector<std::uint8_t>(std::size_t(line)));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint16_t s = 0; s < planes; ++s)
            if (TIFFReadScanline(tif, rows[s].data(), y, s) < 0) return fail_with("the image data cannot be read");
        // Sample c of pixel x.
        auto at = [&](std::uint32_t x, std::uint16_t c) {
            // For interleaved 16-bit RGBA, sample 1 of pixel 2 starts at byte (2 * 4 + 1) * 2 =
            // 18. In separate planes it starts at byte 4 of rows[1].
            return separate ? float_sample(rows[c].data() + std::size_t(x) * step, bits)
                            : float_sample(rows[0].data() + (std::size_t(x) * samples + c) * step, bits);
        };
        std::uint8_t* p = image.rgba.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            const double a = alpha ? at(x, colours) : 1.0;
            for (int c = 0; c < 3; ++c) {
                double v = at(x, rgb ? std::uint16_t(c) : 0);
                // Alpha is divided out before the scale is inverted, since the stored value is
                // what was multiplied. A stored 0.25 with alpha 0.5 becomes 0.5, hence byte 128.
                // Zero alpha skips the division.
                if (premultiplied) v = a > 0 ? v / a : 0;
                if (photometric == PHOTOMETRIC_MINISWHITE) v = 1 - v;
                p[c] = unit_to_byte(v);
            }
            p[3] = unit_to_byte(a);
        }
    }
    return image;
}

}  // namespace

// Tries three routes in order: a direct read of straight 8-bit RGBA, decode_float_tiff for
// floating-point samples, and libtiff's own RGBA conversion for the rest. The size check comes
// before all of them, because each allocates the full picture.
Result<Image> engine_decode_tiff(std::string_view bytes) {
    TiffSource src{bytes};
    auto fail_with = [&](const char* fallback) {
        return failf("couldn't decode TIFF: {}", src.error[0] ? src.error : fallback);
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return fail("couldn't decode TIFF: out of memory");
    // Caps what a single strip or tile in the file can make libtiff allocate; the picture itself
    // is limited separately by check_dimensions.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_memory_error<TiffSource>, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &src);
    // "m": never memory-map (there is no file); libtiff reads through our callbacks only.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(
        "memory", "rm", &src, memory_read<TiffSource>, tiff_no_write, memory_seek<TiffSource>, tiff_close,
        memory_size<TiffSource>, tiff_map, tiff_unmap, opts.get()));
    if (!tif) return fail_with("not a readable TIFF file");

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return fail_with("the image size is missing");
    if (std::string too_big = check_dimensions(width, height); !too_big.empty())
        return failf("couldn't decode TIFF: {}", too_big);

    // 8-bit RGBA with straight alpha, pixel-interleaved in strips (what encode_tiff writes): read
    // it as stored, since libtiff's RGBA interface would premultiply and lose colour at low alpha.
    std::uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, extra_count = 0;
    std::uint16_t* extra = nullptr;
    // The depth is read first so that `bits` is filled in even when a later test fails;
    // decode_float_tiff needs it below. The last test makes a decoded row exactly as long as a
    // picture row, so scanlines can go straight into the pixels.
    if (TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits) && bits == 8 &&
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 4 &&
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar) && planar == PLANARCONFIG_CONTIG &&
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_RGB &&
        TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count == 1 &&
        extra[0] == EXTRASAMPLE_UNASSALPHA && !TIFFIsTiled(tif.get()) &&
        TIFFScanlineSize64(tif.get()) == std::uint64_t(width) * 4) {
        Image image;
        try {
            image = Image(width, height);
        } catch (const std::bad_alloc&) {
            return fail("couldn't decode TIFF: out of memory");
        }
        for (std::uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tif.get(), image.rgba.data() + std::size_t(y) * width * 4, y) < 0)
                return fail_with("the image data cannot be read");
        return image;
    }

    // A file without this tag holds unsigned integers, so it carries on to the RGBA interface.
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (format == SAMPLEFORMAT_IEEEFP) return decode_float_tiff(tif.get(), width, height, bits, fail_with);

    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), why)) return failf("couldn't decode TIFF: {}", why[0] ? why : "unsupported layout");

    Image image;
    try {
        image = Image(width, height);
    } catch (const std::bad_alloc&) {
        return fail("couldn't decode TIFF: out of memory");
    }
    // libtiff fills 32-bit words (R in the low byte); the buffer is ours and sized for it.
    void* raster = image.rgba.data();
    // Top-left orientation puts the first row first, as Image expects. The final 1 stops at the
    // first error, so a damaged file fails instead of giving a partly filled picture.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, static_cast<std::uint32_t*>(raster), ORIENTATION_TOPLEFT, 1))
        return fail_with("the image data cannot be read");

    // libtiff hands out premultiplied colour whenever there is alpha; we keep straight alpha.
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
        std::uint8_t* p = image.rgba.data() + i * 4;
        std::uint32_t v;
        // The word is copied out before its bytes are overwritten, and the TIFFGet macros pick
        // channels by value, so the result is in R, G, B, A order on any machine.
        std::memcpy(&v, p, 4);
        const std::uint32_t a = TIFFGetA(v);
        // Opaque pixels need no division. Alpha 0 would divide by zero and has no colour left to
        // recover, so those pixels become 0, 0, 0, 0.
        if (a != 255) {
            p[0] = a ? unpremultiply(TIFFGetR(v), a) : 0;
            p[1] = a ? unpremultiply(TIFFGetG(v), a) : 0;
            p[2] = a ? unpremultiply(TIFFGetB(v), a) : 0;
        } else {
            p[0] = std::uint8_t(TIFFGetR(v));
            p[1] = std::uint8_t(TIFFGetG(v));
            p[2] = std::uint8_t(TIFFGetB(v));
        }
        p[3] = std::uint8_t(a);
    }
    return image;
}

}  // namespace veltrane::codec

namespace veltrane {

// Writes straight-alpha RGBA in interleaved strips, the layout engine_decode_tiff reads back
// without conversion. The buffer size is checked first because the row copies below rely on it.
Result<std::string> engine_encode_tiff(const Image& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail("couldn't encode TIFF: the image has no pixels");
    using namespace codec;
    TiffSink sink;
    auto fail_with = [&](const char* fallback) {
        return failf("couldn't encode TIFF: {}", sink.error[0] ? sink.error : fallback);
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return fail("couldn't encode TIFF: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_memory_error<TiffSink>, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &sink);
    // "8" would be BigTIFF; a classic TIFF holds up to 4 GB, far more than any image here.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(
        "memory", "wm", &sink, memory_read<TiffSink>, sink_write, memory_seek<TiffSink>, tiff_close,
        memory_size<TiffSink>, tiff_map, tiff_unmap, opts.get()));
    if (!tif) return fail_with("cannot start the file");
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    const std::uint32_t row_bytes = image.width * 4;
    // Strips of about 64 KiB, the size readers handle best.
    const std::uint32_t rows_per_strip = std::max<std::uint32_t>(1, (64u << 10) / row_bytes);
    TIFF* t = tif.get();
    // The order matters: the predictor tag belongs to the LZW codec and is known only once the
    // compression is set. The || chain runs left to right and stops at the first refusal.
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) || !TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) || !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) || !TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) ||
        !TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) || !TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip))
        return fail_with("the image layout was refused");
    // libtiff's predictor works on the row in place, so each row goes through a copy.
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.rgba.data() + std::size_t(y) * row_bytes, row_bytes);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return fail_with("a row couldn't be written");
    }
    if (!TIFFWriteDirectory(t)) return fail_with("the directory couldn't be written");
    // Closing must come before the result is taken, since it may still write to the sink. It
    // returns no status, so a late failure shows only in `sink.error`.
    tif.reset();
    if (sink.error[0]) return fail_with("");
    return std::move(sink.data);
}

}  // namespace veltrane

// C linkage keeps the symbol name unmangled and the visibility exports it, so it can be looked up
// by name. The table is static: the pointer stays valid while the module is loaded and must not be
// freed.
extern "C" __attribute__((visibility("default"))) const veltrane::TiffApi* veltrane_tiff_api() {
    static const veltrane::TiffApi api{veltrane::codec::engine_decode_tiff, veltrane::engine_encode_tiff};
    return &api;
}
