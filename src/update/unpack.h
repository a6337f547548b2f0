#pragma once
// Unpacking update archives (zip) into a folder, refusing entries that would land outside it.
#include <filesystem>

#include "base/error.h"

namespace veltrane {

// Extracts every entry of `archive` below `target`, which must exist. Absolute names, ".."
// components, links that point outside `target`, and entries other than files, folders and
// symbolic links make the whole extraction fail (entries already written stay).
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace veltrane
