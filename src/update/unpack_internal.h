#pragma once
// Between unpack_archive and the module "veltrane-unpack" that holds libarchive (C data only, see
// base/plugin.h).
#include <filesystem>

#include "base/plugin.h"

namespace veltrane {

struct UnpackApi {
    // 0 when the archive at the path `archive` was unpacked into the folder `target`; else 1
    // with the error in *error.
    int (*unpack)(const char* archive, const char* target, PluginBytes* error);
};
inline constexpr const char* UNPACK_MODULE = "veltrane-unpack";
inline constexpr const char* UNPACK_ENTRY = "veltrane_unpack_api";

// The module's own.
Status engine_unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace veltrane
