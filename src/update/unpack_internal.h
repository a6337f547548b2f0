#pragma once
// Between unpack_archive and the module "veltrane-unpack" that holds libarchive.
#include <filesystem>

#include "base/error.h"

namespace veltrane {

struct UnpackApi {
    Status (*unpack)(const std::filesystem::path& archive, const std::filesystem::path& target);
};
inline constexpr const char* UNPACK_MODULE = "veltrane-unpack";
inline constexpr const char* UNPACK_ENTRY = "veltrane_unpack_api";

Status engine_unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace veltrane
