#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrane {

namespace fs = std::filesystem;

Status replace_file(const fs::path& path, std::string_view bytes) {
    auto failure = [&](int e) { return failf("couldn't write {}: {}", path.string(), os_error_text(e)); };
    auto write_all = [](int fd, std::string_view rest) {
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            rest.remove_prefix(std::size_t(n));
        }
        return 0;
    };
    std::error_code ec;
    fs::path target = path;
    const auto status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return failure(errno);
        const int e = write_all(fd, bytes);
        if (::close(fd) != 0 && e == 0) return failure(errno);
        return e ? failure(e) : Status{};
    }
    // Follow links (a dangling one too) to the file that they name.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) return failure(errno);
    }
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    int e = write_all(fd, bytes);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return failure(e);
    }
    return {};
}

}  // namespace veltrane
