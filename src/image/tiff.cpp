// TIFF decoding from memory with libtiff (first page), to 8-bit RGBA.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "image/codec_internal.h"

namespace veltrane::codec {
namespace {

// Largest single allocation libtiff may make for a strip or tile.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(256) << 20;

struct TiffSource {
    std::string_view data;
    toff_t pos = 0;
    char error[256] = {};
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* src = static_cast<TiffSource*>(h);
    if (n <= 0 || src->pos >= src->data.size()) return 0;
    const std::size_t count = std::min<std::size_t>(std::size_t(n), src->data.size() - src->pos);
    std::memcpy(buf, src->data.data() + src->pos, count);
    src->pos += count;
    return tsize_t(count);
}

tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* src = static_cast<TiffSource*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = src->pos;
    else if (whence == SEEK_END) base = src->data.size();
    else if (whence != SEEK_SET) return toff_t(-1);
    if (off > UINT64_MAX - base) return toff_t(-1);
    src->pos = base + off;
    return src->pos;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* src = static_cast<TiffSource*>(user);
    if (src->error[0] == '\0') std::vsnprintf(src->error, sizeof src->error, fmt, ap);  // keep the first cause
    return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t v = (c * 255 + a / 2) / a;
    return std::uint8_t(v > 255 ? 255 : v);
}

}  // namespace

Result<Image> decode_tiff(std::string_view bytes) {
    TiffSource src{bytes};
    auto fail_with = [&](const char* fallback) {
        return failf("couldn't decode TIFF: {}", src.error[0] ? src.error : fallback);
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return fail("couldn't decode TIFF: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_tiff_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &src);
    // "m": never memory-map (there is no file); libtiff reads through our callbacks only.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek,
                                                            tiff_close, tiff_size, tiff_map, tiff_unmap, opts.get()));
    if (!tif) return fail_with("not a readable TIFF file");

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return fail_with("the image size is missing");
    if (std::string too_big = check_dimensions(width, height); !too_big.empty())
        return failf("couldn't decode TIFF: {}", too_big);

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
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, static_cast<std::uint32_t*>(raster), ORIENTATION_TOPLEFT, 1))
        return fail_with("the image data cannot be read");

    // libtiff hands out premultiplied colour whenever there is alpha; we keep straight alpha.
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
        std::uint8_t* p = image.rgba.data() + i * 4;
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        const std::uint32_t a = TIFFGetA(v);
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
