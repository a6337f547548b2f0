// PNG decoding with libpng: every colour type and bit depth to 8-bit RGBA.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

#include "image/codec_internal.h"

namespace veltrane::codec {
namespace {

struct PngSource {
    std::string_view data;
    std::size_t pos = 0;
    char error[256] = {};
};

// libpng reports errors here; we leave libpng by longjmp to the setjmp in read_png_into.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof src->error, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, std::size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->data.size() - src->pos < n) png_error(png, "the file is truncated");
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
}

// Everything between setjmp and libpng's longjmp lives in this frame and is trivially destructible;
// the pixels and row pointers belong to the caller, so nothing leaks when libpng jumps back here.
bool read_png_into(png_structp png, png_infop info, PngSource& src, Image& out, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_read_fn(png, &src, read_from_memory);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    {
        // Scoped so that no object with a destructor is alive when libpng may jump.
        const std::string too_big = check_dimensions(width, height);
        if (!too_big.empty()) {
            std::snprintf(src.error, sizeof src.error, "%s", too_big.c_str());
            return false;
        }
    }

    png_set_expand(png);    // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);  // 16 bits to 8, rounded
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected row layout");

    out.width = width;
    out.height = height;
    out.rgba.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixel(0, y);
    png_read_image(png, rows.data());
    return true;
}

}  // namespace

Result<Image> decode_png(std::string_view bytes) {
    PngSource src{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_png_error, on_png_warning);
    if (!png) return fail("couldn't decode PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail("couldn't decode PNG: out of memory");
    }
    // Only IHDR, PLTE, tRNS, IDAT and IEND matter here. Every other chunk is skipped unread: libpng
    // would otherwise take memory for a text, profile or Exif chunk as large as its header claims.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    Image image;
    std::vector<png_bytep> rows;
    bool ok = false;
    try {
        ok = read_png_into(png, info, src, image, rows);
    } catch (const std::bad_alloc&) {
        std::snprintf(src.error, sizeof src.error, "out of memory");
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return failf("couldn't decode PNG: {}", src.error);
    return image;
}

}  // namespace veltrane::codec
