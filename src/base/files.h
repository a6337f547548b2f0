#pragma once
// Reading and writing whole files: a size cap on every read, every byte on every write, and no
// cut-off file left behind by a replace.
#include <cstdint>
#include <filesystem>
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

// Writes the bytes in place of the file at `path` through a new file beside it that is renamed over
// it, so a failed write leaves the old file (or none). Links are followed; a replaced file keeps its
// permissions; a path that is not a regular file (a device, a pipe) is written in place.
// Errors read "couldn't write {path}: {reason}".
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltrane
