#include "base/files.h"
#include "base/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace veltrane {

namespace fs = std::filesystem;

// 0 or the errno of the write that failed.
int write_all_errno(int fd, std::string_view rest) {
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n >= 0) {
            // A short write only advances the view: when 4096 of 10000 bytes went out, the next
            // round offers the other 5904.
            rest.remove_prefix(std::size_t(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Sleeps until the descriptor takes bytes again; retrying at once would spin.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return errno;
    }
    return 0;
}

namespace {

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
        // Checked before appending, so the string never outgrows the cap. With a cap of 10 and 8
        // bytes held, 2 more fit and 3 fail.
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
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // Only an early refusal: the file may grow after this, so the read counts again.
    if (std::uint64_t(st.st_size) > max_bytes) return fail(std::string(too_large));
    return read_fd_capped(fd, max_bytes, too_large);
}

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The writer's process id of a hidden ".NAME.PID-N.tmp", or 0 for other names.
pid_t pending_writer(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return 0;
    name.remove_suffix(4);
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return 0;
    name = name.substr(0, dash);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !all_digits(name.substr(dot + 1))) return 0;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.size() > 9) return 0;
    return static_cast<pid_t>(*parse_decimal(digits));
}

fs::path dir_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

int link_fd(int fd, const fs::path& to) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int e = errno;
    if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {  // no /proc: the privileged way
        if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
        e = errno;
    }
    return e;
}

}  // namespace

void remove_stale_pending_files(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const pid_t me = ::getpid();
    while (dirent* entry = ::readdir(d)) {
        const pid_t writer = pending_writer(entry->d_name);
        if (writer <= 0 || writer == me) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to ask)
        ::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    ::closedir(d);
}

Result<PendingFile> PendingFile::create(const fs::path& dir, std::string_view name, unsigned mode) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return PendingFile(fd, dir, {});
    const int e = errno;
    // A file system without unnamed files gives EOPNOTSUPP (or EISDIR on old kernels).
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return fail(os_error_text(e));
    remove_stale_pending_files(dir);
    for (int n = 0;; ++n) {
        fs::path temp = dir / fmt::format(".{}.{}-{}.tmp", name, ::getpid(), n);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return PendingFile(fd, dir, std::move(temp));
        if (errno != EEXIST || n > 1000) return fail(os_error_text(errno));
    }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      temp_(std::move(other.temp_)) {
    other.temp_.clear();
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status PendingFile::write(std::span<const std::string_view> parts) {
    for (std::string_view part : parts)
        if (const int e = write_all_errno(fd_, part)) return fail(os_error_text(e));
    return {};
}

// Gives the unnamed file a hidden name beside `near`, for a rename.
int PendingFile::name_temp(const fs::path& near) {
    if (!temp_.empty()) return 0;
    remove_stale_pending_files(dir_);
    for (int n = 0; n <= 1000; ++n) {
        fs::path temp = dir_of(near) / fmt::format(".{}.{}-{}.tmp", near.filename().string(), ::getpid(), n);
        const int e = link_fd(fd_, temp);
        if (e == 0) {
            temp_ = std::move(temp);
            return 0;
        }
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

int PendingFile::link_new(const fs::path& path) {
    if (temp_.empty()) return link_fd(fd_, path);
    // The hidden file: a rename that refuses to replace, or a link where renames cannot refuse.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(temp_.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    return 0;
}

int PendingFile::replace(const fs::path& path) {
    if (const int e = name_temp(path)) return e;
    if (::rename(temp_.c_str(), path.c_str()) != 0) return errno;
    temp_.clear();
    return 0;
}

namespace {

// Writes through a pending file beside `target` that replaces it; `keep_mode` of the old file.
Status write_replacing(const fs::path& shown, const fs::path& target, std::string_view bytes,
                       std::optional<mode_t> keep_mode) {
    auto failure = [&](int e) { return failf("couldn't write {}: {}", shown.string(), os_error_text(e)); };
    auto file = PendingFile::create(dir_of(target), target.filename().string());
    if (!file) return failf("couldn't write {}: {}", shown.string(), file.error().message());
    if (keep_mode) (void)::fchmod(file->fd(), *keep_mode & 07777);
    if (auto w = file->write(std::span<const std::string_view>(&bytes, 1)); !w)
        return failf("couldn't write {}: {}", shown.string(), w.error().message());
    if (const int e = file->replace(target)) return failure(e);
    return {};
}

}  // namespace

int open_lock_file(const fs::path& path) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        const int e = fd >= 0 ? ENOTSUP : errno;
        if (fd >= 0) ::close(fd);
        // ELOOP: the name is a link (O_NOFOLLOW); ENXIO: a socket; otherwise a pipe or a device.
        if (attempt > 0 || (e != ELOOP && e != ENOTSUP && e != ENXIO)) {
            errno = e == ENOTSUP ? EINVAL : e;
            return -1;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
}

Status replace_file(const fs::path& path, std::string_view bytes) {
    FileWriteScope scope;
    const fs::path target = resolve_links(path);
    struct stat old {};
    std::optional<mode_t> mode;
    if (::lstat(target.c_str(), &old) == 0) {
        // A pipe would hold the writer until someone reads; a device or a folder is no file to replace.
        if (!S_ISREG(old.st_mode)) return failf("couldn't write {}: not a regular file", path.string());
        mode = old.st_mode;
    }
    return write_replacing(path, target, bytes, mode);
}

Status replace_own_file(const fs::path& path, std::string_view bytes) {
    FileWriteScope scope;
    struct stat old {};
    std::optional<mode_t> mode;
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode;
    return write_replacing(path, path, bytes, mode);
}

Status replace_regular_file(const fs::path& path, std::string_view bytes) { return replace_file(path, bytes); }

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
