// Format detection and file reading shared by the decoders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/numeric.h"
#include "base/text.h"
#include "image/codec.h"
#include "image/codec_internal.h"

namespace veltrane {
namespace codec {

// Input shorter than the signature simply doesn't match, since starts_with compares lengths first.
bool looks_like_png(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool looks_like_jpeg(std::string_view b) { return b.starts_with("\xff\xd8\xff"); }
bool looks_like_tiff(std::string_view b) {
    // The explicit length of 4 keeps the NUL inside each signature. A view made from the bare
    // literal would stop there, so "MM\0*" would shrink to "MM" and match far too much.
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

enum class Format { Png, Jpeg, Tiff };

// Only the file name's last dot counts: "scan.old.PNG" and a bare ".png" both give Png, while
// "photo." has an empty extension and gives nullopt. Dots in directory names play no part.
std::optional<Format> format_from_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
    if (ext == "png" || ext == "apng") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    return std::nullopt;
}

std::optional<Format> format_from_signature(std::string_view bytes) {
    if (codec::looks_like_png(bytes)) return Format::Png;
    if (codec::looks_like_jpeg(bytes)) return Format::Jpeg;
    if (codec::looks_like_tiff(bytes)) return Format::Tiff;
    return std::nullopt;
}

const char* format_name(Format f) {
    switch (f) {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Tiff: return "TIFF";
    }
    return "";
}

}  // namespace

Result<Image> read_image_file(const std::filesystem::path& path) {
    // Declared outside the try block so that it can be used after it; this error is either
    // overwritten by the read or dropped by the return in the handler.
    Result<std::string> bytes = fail("");
    try {
        bytes = read_file_capped(path, kMaxFileBytes);
    } catch (const std::bad_alloc&) {
        return failf("couldn't read {}: out of memory", path.string());
    }
    if (!bytes) return failf("couldn't open {}: {}", path.string(), bytes.error().message());
    return decode_image(*bytes);
}

Result<Image> load_image_file(const std::filesystem::path& path) {
    // open takes a C string and would stop at the NUL, reaching a different file from the one
    // whose extension is checked below.
    if (path.native().find('\0') != std::string::npos) return fail("the path contains a NUL character");
    // The name decides the format before anything is read, so that /dev/zero or /dev/stdin
    // given as a path is refused instead of read.
    const auto format = format_from_extension(path);
    if (!format) {
        // A file that cannot be opened is reported as such rather than as the wrong kind.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // errno is read straight away, before another call can change it.
        if (fd < 0) return fail(os_error_text(errno));
        ::close(fd);
        return fail("unsupported image format");
    }
    Result<std::string> bytes = fail("");
    try {
        bytes = read_file_capped(path, kMaxFileBytes);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    if (!bytes) return fail(bytes.error());
    // Both sides are optionals and format holds a value here, so unrecognised bytes (nullopt) are
    // refused as well as a JPEG named "a.png", which is reported as not a readable PNG.
    if (format_from_signature(*bytes) != format)
        return failf("the file isn't a readable {} image", format_name(*format));
    return decode_image(*bytes);
}

std::optional<PixelSize> read_png_size(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open from waiting for a writer when the path names a FIFO; the S_ISREG test
    // then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Exactly up to the end of the height: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, 4 of width and 4 of height.
    unsigned char head[24];
    std::size_t got = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A read may return fewer bytes than asked for, so it repeats until the header is full.
        // End of file or an error other than EINTR leaves got short, which gives nullopt below.
        while (got < sizeof head) {
            const ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
    }
    ::close(fd);
    // Signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
    if (got < sizeof head) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(head), sizeof head);
    if (!codec::looks_like_png(bytes) || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    // Each byte is widened to unsigned before the shift, as a promoted int of 0x80 or more would
    // run into the sign bit at << 24. The bytes 00 00 07 80 give 7 * 256 + 128 = 1920.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
               std::uint32_t(head[at + 3]);
    };
    const std::uint32_t width = be32(16), height = be32(20);
    // PNG allows at most 2^31 - 1 a side; 0 is no picture at all.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return std::nullopt;
    return PixelSize{width, height};
}

}  // namespace veltrane
