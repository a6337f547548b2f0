#include "capture/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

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
    constexpr int kMaxTries = 10000;
    FileWriteScope scope;  // a process ending at once leaves the whole picture or none
    for (int n = 1; n <= kMaxTries; ++n) {
        fs::path p = dir / (n == 1 ? fmt::format("{}{}", stem, ext) : fmt::format("{}-{}{}", stem, n, ext));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(Error(fmt::format("couldn't create {}", p.string())).caused_by(os_error_text(errno)));
        }
        Status w;
        for (std::string_view part : parts)
            if (w = write_all_fd(fd, part); !w) break;
        int close_err = ::close(fd) != 0 ? errno : 0;
        if (w && close_err) w = fail(os_error_text(close_err));
        if (!w) {
            ::unlink(p.c_str());
            return fail(Error(fmt::format("couldn't write {}", p.string())).caused_by(w.error().full()));
        }
        return p;
    }
    return failf("couldn't create {}{} in {}: every numbered name is taken", stem, ext, dir.string());
}

Result<fs::path> save_screenshot_copy(const Image& image, SystemTime now) {
    Config config = config_or_default(load_config());
    fs::path folder = default_save_folder(config.save.folder);
    if (Status st = create_folder(folder); !st) return std::unexpected(st.error());
    auto png = encode_png_pieces(image);
    if (!png) return std::unexpected(png.error());
    return create_new_file(folder, format_local_time(now, "Screenshot_%Y-%m-%d_%H-%M-%S"), ".png", png->parts);
}

Result<fs::path> save_screenshot_copy(const Image& image) {
    return save_screenshot_copy(image, std::chrono::system_clock::now());
}

}  // namespace veltrane
