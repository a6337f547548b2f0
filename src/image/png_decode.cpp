// PNG decoding with libpng: every colour type and bit depth to 8-bit RGBA.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <png.h>

#include "base/files.h"
#include "image/codec.h"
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

void set_up_transforms(png_structp png) {
    png_set_expand(png);    // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);  // 16 bits to 8, rounded
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
}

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

    set_up_transforms(png);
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


// ---- Decoding a file straight to a smaller size --------------------------------------------------

// Interlaced pictures up to this many pixels are decoded whole before they are shrunk.
constexpr std::uint64_t kWholeInterlacedPixels = std::uint64_t(4) << 20;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(2) << 30;

struct FileSource {
    int fd = -1;
    std::size_t pos = 0, len = 0;
    char error[256] = {};
    unsigned char buffer[64 * 1024];
};

void read_from_file(png_structp png, png_bytep out, std::size_t n) {
    auto* src = static_cast<FileSource*>(png_get_io_ptr(png));
    while (n > 0) {
        if (src->pos == src->len) {
            const ssize_t got = ::read(src->fd, src->buffer, sizeof src->buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) png_error(png, "the file is truncated");
            src->pos = 0;
            src->len = std::size_t(got);
        }
        const std::size_t k = std::min(n, src->len - src->pos);
        std::memcpy(out, src->buffer + src->pos, k);
        src->pos += k;
        out += k;
        n -= k;
    }
}

// What the decoding of one file builds; owned outside the setjmp frame.
struct ResizedDecode {
    std::optional<AreaShrinker> shrinker;
    Image whole;                        // a small picture decoded as it is
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> row;      // one row of the pass being read
    std::uint32_t width = 0, height = 0;  // the target
};

bool read_png_resized(png_structp png, png_infop info, FileSource& src, const SizeFor& size_for,
                      const std::function<bool()>& cancelled, ResizedDecode& d) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &src, read_from_file);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    {
        const std::string too_big = check_dimensions(width, height);
        if (!too_big.empty()) {
            std::snprintf(src.error, sizeof src.error, "%s", too_big.c_str());
            return false;
        }
        const auto target = size_for(width, height);
        d.width = std::max<std::uint32_t>(target.width, 1);
        d.height = std::max<std::uint32_t>(target.height, 1);
    }
    set_up_transforms(png);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    const bool whole = (d.width >= width && d.height >= height) ||
                       (interlaced && std::uint64_t(width) * height <= kWholeInterlacedPixels);
    if (whole) {
        // Small enough to hold: libpng puts the passes together.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected row layout");
        d.whole = Image(width, height);
        d.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = d.whole.pixel(0, y);
        png_read_image(png, d.rows.data());
        return true;
    }
    // Row by row. An interlaced picture comes as seven smaller pictures, one after the other;
    // the last that is not empty is shrunk and the others are read past.
    png_read_update_info(png, info);
    int passes = 1, chosen = 0;
    if (interlaced) {
        passes = PNG_INTERLACE_ADAM7_PASSES;
        for (int p = passes - 1; p >= 0; --p)
            if (PNG_PASS_COLS(width, p) > 0 && PNG_PASS_ROWS(height, p) > 0) {
                chosen = p;
                break;
            }
        passes = chosen + 1;
    }
    d.row.resize(std::size_t(width) * 4);
    for (int p = 0; p < passes; ++p) {
        const png_uint_32 cols = interlaced ? PNG_PASS_COLS(width, p) : width;
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, p) : height;
        if (cols == 0 || rows == 0) continue;
        if (p == chosen) d.shrinker.emplace(cols, rows, std::min(d.width, cols), std::min(d.height, rows));
        for (png_uint_32 y = 0; y < rows; ++y) {
            if (cancelled && cancelled()) {
                std::snprintf(src.error, sizeof src.error, "cancelled");
                return false;
            }
            png_read_row(png, d.row.data(), nullptr);
            if (p == chosen) d.shrinker->add_row(d.row.data());
        }
    }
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

namespace veltrane {

Result<Image> decode_png_file_resized(const std::filesystem::path& path, const SizeFor& size_for,
                                      const std::function<bool()>& cancelled) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (std::uint64_t(st.st_size) > codec::kMaxFileBytes) {
        ::close(fd);
        return fail("the file is too large");
    }
    auto src = std::make_unique<codec::FileSource>();
    src->fd = fd;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src.get(), codec::on_png_error, codec::on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        if (png) png_destroy_read_struct(&png, nullptr, nullptr);
        ::close(fd);
        return fail("couldn't decode PNG: out of memory");
    }
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    codec::ResizedDecode d;
    bool ok = false;
    try {
        ok = codec::read_png_resized(png, info, *src, size_for, cancelled, d);
    } catch (const std::bad_alloc&) {
        std::snprintf(src->error, sizeof src->error, "out of memory");
    }
    png_destroy_read_struct(&png, &info, nullptr);
    ::close(fd);
    if (!ok) return failf("couldn't decode PNG: {}", src->error);
    if (d.shrinker) {
        Image small = d.shrinker->take();
        if (small.width == d.width && small.height == d.height) return small;
        return resize_image(small, d.width, d.height, ResizeFilter::Area);
    }
    if (d.whole.width == d.width && d.whole.height == d.height) return std::move(d.whole);
    return resize_image(d.whole, d.width, d.height, ResizeFilter::Area);
}

}  // namespace veltrane
