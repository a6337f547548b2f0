#include "base/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <shared_mutex>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

// 0 or the errno of the write that failed.
int write_all_errno(int fd, std::string_view rest) {
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n >= 0) {
            rest.remove_prefix(std::size_t(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return errno;
    }
    return 0;
}

std::shared_timed_mutex& write_lock() {
    static std::shared_timed_mutex* lock = new std::shared_timed_mutex;  // never destroyed: used up to _exit
    return *lock;
}

// The file a chain of links ends at (a dangling link's target too); the path itself otherwise.
fs::path resolve_links(const fs::path& path) {
    std::error_code ec;
    fs::path target = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// Writes through a new file beside `target` renamed over it.
Status replace_through_temp(const fs::path& path, const fs::path& target, std::string_view bytes) {
    auto failure = [&](int e) { return failf("couldn't write {}: {}", path.string(), os_error_text(e)); };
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
    int e = write_all_errno(fd, bytes);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return failure(e);
    }
    return {};
}

}  // namespace

FileWriteScope::FileWriteScope() { write_lock().lock_shared(); }
FileWriteScope::~FileWriteScope() { write_lock().unlock_shared(); }

void exit_between_writes(int status, std::chrono::milliseconds wait_limit) {
    // Held until the process has gone: no write starts after this.
    (void)write_lock().try_lock_for(wait_limit);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

Status write_all_fd(int fd, std::string_view bytes) {
    if (const int e = write_all_errno(fd, bytes)) return fail(os_error_text(e));
    return {};
}

Result<std::string> read_fd_capped(int fd, std::uint64_t max_bytes, std::string_view too_large) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return bytes;
        if (bytes.size() + std::uint64_t(n) > max_bytes) return fail(std::string(too_large));
        bytes.append(chunk, std::size_t(n));
    }
}

Result<std::string> read_file_capped(const fs::path& path, std::uint64_t max_bytes, std::string_view too_large) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (std::uint64_t(st.st_size) > max_bytes) return fail(std::string(too_large));
    return read_fd_capped(fd, max_bytes, too_large);
}

Status replace_file(const fs::path& path, std::string_view bytes) {
    FileWriteScope scope;
    auto failure = [&](int e) { return failf("couldn't write {}: {}", path.string(), os_error_text(e)); };
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return failure(errno);
        const int e = write_all_errno(fd, bytes);
        if (::close(fd) != 0 && e == 0) return failure(errno);
        return e ? failure(e) : Status{};
    }
    return replace_through_temp(path, resolve_links(path), bytes);
}

Status replace_regular_file(const fs::path& path, std::string_view bytes) {
    FileWriteScope scope;
    const fs::path target = resolve_links(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return failf("couldn't write {}: not a regular file", path.string());
    return replace_through_temp(path, target, bytes);
}

Status append_regular_file(const fs::path& path, std::string_view bytes) {
    FileWriteScope scope;
    auto failure = [&](std::string reason) { return failf("couldn't append to {}: {}", path.string(), reason); };
    struct stat st {};
    // Nothing but a regular file is opened: opening a device can act on it, and a pipe's open
    // would wait for a reader.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return failure("not a regular file");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return failure(os_error_text(errno));
    int e = 0;
    if (::fstat(fd, &st) != 0) e = errno;
    else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure("not a regular file");
    }
    if (e == 0) e = write_all_errno(fd, bytes);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) return failure(os_error_text(e));
    return {};
}

const std::optional<std::string>& PolledFile::read() {
    struct stat st {};
    std::optional<Stamp> now;
    if (::stat(path_.c_str(), &st) == 0)
        now = Stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                    std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec), std::int64_t(st.st_ctim.tv_sec),
                    std::int64_t(st.st_ctim.tv_nsec), unsigned(st.st_mode)};
    if (looked_ && now == stamp_) return text_;
    looked_ = true;
    stamp_ = now;
    text_.reset();
    // A pipe, a device or a folder is not opened at all; read_file_capped checks again on what it opened.
    if (!now || !S_ISREG(now->mode) || now->size > max_bytes_) return text_;
    ++reads_;
    if (auto text = read_file_capped(path_, max_bytes_)) text_ = std::move(*text);
    return text_;
}

}  // namespace veltrane
