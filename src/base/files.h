#pragma once
// Writing whole files without leaving a cut-off one behind.
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace veltrane {

// Writes the bytes in place of the file at `path` through a new file beside it that is renamed over
// it, so a failed write leaves the old file (or none). Links are followed; a replaced file keeps its
// permissions; a path that is not a regular file (a device, a pipe) is written in place.
// Errors read "couldn't write {path}: {reason}".
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltrane
