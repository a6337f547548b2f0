// Format detection and file reading shared by the decoders.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "base/numeric.h"
#include "image/codec.h"
#include "image/codec_internal.h"

namespace veltrane {
namespace codec {

std::string check_dimensions(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return fmt::format("the image has no pixels ({} x {})", width, height);
    const std::uint64_t pixels = sat_mul(width, height);
    if (width > UINT32_MAX || height > UINT32_MAX || pixels > kMaxPixels)
        return fmt::format("the image is too large ({} x {} pixels)", width, height);
    return {};
}

bool looks_like_png(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool looks_like_jpeg(std::string_view b) { return b.starts_with("\xff\xd8\xff"); }
bool looks_like_tiff(std::string_view b) {
    return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)) ||
           b.starts_with(std::string_view("II+\0", 4)) || b.starts_with(std::string_view("MM\0+", 4));
}

}  // namespace codec

Result<Image> decode_image(std::string_view bytes) {
    if (codec::looks_like_png(bytes)) return codec::decode_png(bytes);
    if (codec::looks_like_jpeg(bytes)) return codec::decode_jpeg(bytes);
    if (codec::looks_like_tiff(bytes)) return codec::decode_tiff(bytes);
    return fail("unsupported image format");
}

namespace {

// Image files beyond this size are not read into memory.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(2) << 30;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<Image> read_image_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return failf("couldn't open {}: {}", path.string(), os_error_text(errno));
    std::string bytes;
    try {
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(path, ec); !ec && size <= kMaxFileBytes) bytes.reserve(size);
        char buf[1 << 16];
        for (;;) {
            const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
            if (n > 0) {
                if (bytes.size() + n > kMaxFileBytes)
                    return failf("couldn't read {}: the file is too large", path.string());
                bytes.append(buf, n);
            }
            if (n < sizeof buf) {
                if (std::ferror(f.get())) return failf("couldn't read {}: {}", path.string(), os_error_text(errno));
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return failf("couldn't read {}: out of memory", path.string());
    }
    return decode_image(bytes);
}

}  // namespace veltrane
