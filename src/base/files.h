#pragma once
// Reading and writing whole files: a size cap on every read, every byte on every write, and no
// cut-off file left behind by a replace.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

// Writes every byte to the descriptor, going on after interruptions and short writes (and
// waiting for a descriptor in non-blocking mode). A reader that has gone gives EPIPE's text when
// SIGPIPE is ignored. Errors carry os_error_text of the failing call.
Status write_all_fd(int fd, std::string_view bytes);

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

}  // namespace veltrane
