#pragma once
// Parts that need large libraries (text recognition, QR reading, the HTTP client, archive
// unpacking, Unicode case mapping) live in modules of their own beside the program, loaded the
// first time one of their functions is called, so that a process pays at start only for what
// its work needs.
#include <string_view>

#include "base/error.h"

namespace veltrane {

// The module "<name>.so" in the folder of the running program (the bundle's MacOS folder, or
// the build's bin folder), loaded once; the address of `symbol` in it. Errors name the module
// and the loader's reason.
Result<void*> plugin_symbol(std::string_view name, const char* symbol);

// The table of functions that a module's entry point `entry` hands out; loaded once.
template <class Api>
Result<const Api*> plugin_api(std::string_view name, const char* entry) {
    auto sym = plugin_symbol(name, entry);
    if (!sym) return std::unexpected(sym.error());
    using Entry = const Api* (*)();
    const Api* api = reinterpret_cast<Entry>(*sym)();
    if (!api) return failf("the module {} has nothing to offer", name);
    return api;
}

}  // namespace veltrane
