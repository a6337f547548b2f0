// Unpacking through the module that holds libarchive, loaded on first use.
#include "update/unpack.h"

#include "base/plugin.h"
#include "update/unpack_internal.h"

namespace veltrane {

Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target) {
    auto api = plugin_api<UnpackApi>(UNPACK_MODULE, UNPACK_ENTRY);
    if (!api) return fail(Error("couldn't unpack the update").caused_by(api.error().full()));
    PluginBytes error{nullptr, 0};
    const int failed = (*api)->unpack(archive.c_str(), target.c_str(), &error);
    return plugin_status(failed, error);
}

}  // namespace veltrane
