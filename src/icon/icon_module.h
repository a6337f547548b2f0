#pragma once
// The application icon drawn in the module "veltrane-icon", for programs that draw it rarely
// (veltrane-cli's export-icon) and need not load the rasteriser at start.
#include <cstdint>

#include "base/error.h"
#include "base/plugin.h"
#include "image/image.h"

namespace veltrane {

struct IconApi {
    Result<Image> (*draw)(std::uint32_t size);
};
inline constexpr const char* ICON_MODULE = "veltrane-icon";
inline constexpr const char* ICON_ENTRY = "veltrane_icon_api";

// app_icon_rgba, run in the module.
inline Result<Image> app_icon_rgba_from_module(std::uint32_t size) {
    auto api = plugin_api<IconApi>(ICON_MODULE, ICON_ENTRY);
    if (!api) return std::unexpected(api.error());
    return (*api)->draw(size);
}

}  // namespace veltrane
