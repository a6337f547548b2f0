#include "capture/screenshot.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "config/config.h"
#include "image/codec.h"

namespace veltrane {

Status create_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(fmt::format("couldn't create {}", dir.string())).caused_by(os_error_text(ec.value())));
    return {};
}

Result<fs::path> create_new_file(const fs::path& dir, std::string_view stem, std::string_view ext,
                                 std::string_view bytes) {
    return create_new_file(dir, stem, ext, std::span<const std::string_view>(&bytes, 1));
}

Result<fs::path> create_new_file(const fs::path& dir, std::string_view stem, std::string_view ext,
                                 std::span<const std::string_view> parts) {
    // Written out of sight first: a name appears only with its whole content, so a run that dies
    // while writing leaves no cut file under a screenshot's name.
    FileWriteScope scope;  // a process ending at once still names a whole picture
    const std::string first = fmt::format("{}{}", stem, ext);
    auto file = PendingFile::create(dir, first);
    if (!file)
        return fail(Error(fmt::format("couldn't create {}", (dir / first).string())).caused_by(file.error().full()));
    if (Status w = file->write(parts); !w)
        return fail(Error(fmt::format("couldn't write {}", (dir / first).string())).caused_by(w.error().full()));
    constexpr int kMaxTries = 10000;
    for (int n = 1; n <= kMaxTries; ++n) {
        fs::path p = dir / (n == 1 ? first : fmt::format("{}-{}{}", stem, n, ext));
        const int e = file->link_new(p);  // never over an existing name
        if (e == 0) return p;
        if (e != EEXIST) return fail(Error(fmt::format("couldn't create {}", p.string())).caused_by(os_error_text(e)));
    }
    return failf("couldn't create {}{} in {}: every numbered name is taken", stem, ext, dir.string());
}

namespace {

Result<fs::path> save_screenshot_named(const Image& image, const std::string& stem) {
    Config config = config_or_default(load_config());
    fs::path folder = default_save_folder(config.save.folder);
    if (Status st = create_folder(folder); !st) return std::unexpected(st.error());
    auto png = encode_png_pieces(image);
    if (!png) return std::unexpected(png.error());
    return create_new_file(folder, stem, ".png", png->parts);
}

constexpr std::string_view kScreenshotName = "Screenshot_%Y-%m-%d_%H-%M-%S";

}  // namespace

Result<fs::path> save_screenshot_copy(const Image& image, SystemTime now) {
    return save_screenshot_named(image, format_local_time(now, kScreenshotName));
}

Result<fs::path> save_screenshot_copy(const Image& image) {
    // The clock in seconds: a time_point's nanosecond count wraps in 2262.
    return save_screenshot_named(image, format_local_time(wall_clock_now(), kScreenshotName));
}

}  // namespace veltrane
