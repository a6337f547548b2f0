#pragma once
// Reading and writing whole files: a size cap on every read, every byte on every write, and no
// cut-off file left behind by a replace.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

// Writes every byte to the descriptor, going on after interruptions and short writes (and
// waiting for a descriptor in non-blocking mode). A reader that has gone gives EPIPE's text when
// SIGPIPE is ignored. Errors carry os_error_text of the failing call.
Status write_all_fd(int fd, std::string_view bytes);
// The same, giving 0 or the errno of the write that failed.
int write_all_errno(int fd, std::string_view bytes);

// Reads the descriptor to its end. More than `max_bytes` fails with `too_large` (the bytes read
// so far are dropped), so a device or a file that never ends cannot fill memory.
Result<std::string> read_fd_capped(int fd, std::uint64_t max_bytes,
                                   std::string_view too_large = "the file is too large");

// Reads a whole regular file of at most `max_bytes`. The open does not wait for a named pipe's
// writer; a folder fails with EISDIR's text, a pipe, device or socket with "not a regular file",
// and a file whose size is above the cap with `too_large` before anything is read.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     std::string_view too_large = "the file is too large");

// Writes the bytes in place of the file at `path` through a new file beside it that takes the name
// only when whole, so a failed or killed write leaves the old file (or none). Links are followed (a
// path the user gave may name a link on purpose); a replaced file keeps its permissions; a path that
// is not a regular file (a pipe, a device) is refused with "not a regular file" and never opened.
// Errors read "couldn't write {path}: {reason}".
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// The same for the programs' own files: whatever stands at `path` (a file, a link someone planted,
// a pipe) is replaced by the rename, and no link is ever followed.
Status replace_own_file(const std::filesystem::path& path, std::string_view bytes);

// A file being written in a folder that appears under its name only once it is whole: an unnamed
// file (O_TMPFILE) where the file system has them, else a hidden ".NAME.PID-N.tmp" beside the name.
// A run killed while writing leaves nothing; hidden files of runs that have ended are removed by
// the next one that writes in the same folder.
class PendingFile {
public:
    // `name` is the final name (or one like it); it only names the hidden file of the fallback.
    static Result<PendingFile> create(const std::filesystem::path& dir, std::string_view name, unsigned mode = 0666);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    int fd() const { return fd_; }
    Status write(std::span<const std::string_view> parts);
    // Gives the whole file the name `path` (in the same folder) unless something stands there:
    // 0, or the errno (EEXIST for a taken name; the file is then kept for another try).
    int link_new(const std::filesystem::path& path);
    // Puts the whole file in place of whatever is at `path` (in the same folder): 0 or the errno.
    int replace(const std::filesystem::path& path);

private:
    PendingFile(int fd, std::filesystem::path dir, std::filesystem::path temp)
        : fd_(fd), dir_(std::move(dir)), temp_(std::move(temp)) {}
    int name_temp(const std::filesystem::path& near);
    int fd_ = -1;
    std::filesystem::path dir_;
    std::filesystem::path temp_;  // the hidden name, when the file has one
};

// Opens (creating it when missing, mode 0600) a lock file of the programs' own: a link or anything
// but a regular file planted at its name is removed and a file of our own made there, so locking
// never creates or opens a file somewhere else. The descriptor, or -1 with errno set.
int open_lock_file(const std::filesystem::path& path);

// Removes the hidden ".NAME.PID-N.tmp" files in `dir` whose writer PID has ended.
void remove_stale_pending_files(const std::filesystem::path& dir);

// The program's own files (the application-support folder, the history's side files), where
// someone may have planted a named pipe, a device or a link to one. Reads go through
// read_file_capped (or PolledFile); writes through these two, which never open, wait on or
// write into anything but a regular file.
//
// replace_file for a regular file (replace_file itself now refuses what is not one): a path that is
// (or links to) a pipe, a device, a socket or a folder is left as it is and fails with
// "couldn't write {path}: not a regular file".
Status replace_regular_file(const std::filesystem::path& path, std::string_view bytes);
// Appends the bytes in one write (O_APPEND keeps the lines of several processes apart), creating
// the file (mode 0666 before the umask) when it is missing. A path that is not a regular file
// fails with "couldn't append to {path}: not a regular file" and nothing is opened for writing.
Status append_regular_file(const std::filesystem::path& path, std::string_view bytes);

// A small file polled for changes (a side file another process writes): each read() looks at its
// stamp (a stat, which never blocks) and reads the file again, through read_file_capped, only when
// the stamp differs from the last one. What cannot be read (missing, not a regular file, above
// the cap, a read error) is nullopt.
class PolledFile {
public:
    PolledFile(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}
    const std::optional<std::string>& read();
    const std::filesystem::path& path() const { return path_; }
    // The number of times the file itself was read (not just looked at).
    std::uint64_t reads() const { return reads_; }

    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
        unsigned mode = 0;
        bool operator==(const Stamp&) const = default;
    };

private:
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    bool looked_ = false;
    std::optional<Stamp> stamp_;
    std::optional<std::string> text_;
    std::uint64_t reads_ = 0;
};

// Whole files or none when the process must end at once (its X server has gone): every write of
// the helpers above (and of other writers that hold a FileWriteScope) runs inside a scope, and
// exit_between_writes waits for the scopes under way (at most `wait_limit`) before it ends the
// process with _exit(status). Writes that would start later wait until the process has gone.
class FileWriteScope {
public:
    FileWriteScope();
    ~FileWriteScope();
    FileWriteScope(const FileWriteScope&) = delete;
    FileWriteScope& operator=(const FileWriteScope&) = delete;
};
[[noreturn]] void exit_between_writes(int status, std::chrono::milliseconds wait_limit = std::chrono::seconds(2));

}  // namespace veltrane
