#pragma once
// Full Unicode case mapping (no locale) of UTF-8 text. ASCII text is mapped here; other text
// through ICU in the module "veltrane-unicode", loaded the first time it is needed. When that
// module cannot be loaded, only the ASCII letters are mapped.
#include <string>
#include <string_view>

#include "base/plugin.h"

namespace veltrane {

std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

// Between these and the module (C data only, see base/plugin.h): the mapped UTF-8 text, or
// {nullptr, 0} when it could not be mapped.
struct UnicodeCaseApi {
    PluginBytes (*lower)(PluginView text);
    PluginBytes (*upper)(PluginView text);
};
inline constexpr const char* UNICODE_MODULE = "veltrane-unicode";
inline constexpr const char* UNICODE_ENTRY = "veltrane_unicode_api";

}  // namespace veltrane
