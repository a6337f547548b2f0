#pragma once
// Parts that need large libraries (text recognition, QR reading, the HTTP client, archive
// unpacking, Unicode case mapping) live in modules of their own beside the program, loaded the
// first time one of their functions is called, so that a process pays at start only for what
// its work needs.
//
// Every module keeps one layout: its own sources in the `engine/` folder of the library it serves
// (built into NAME.so), the program side that loads it in that library, a program's own entry in
// `main/`. Its table of functions and names sit in a header of that library (`*_internal.h`, or
// the header named below).
//
// Modules come in two tiers, by what their table may pass:
//
// C-only: plain C data alone crosses. A program and a module may each carry their own C++
// runtime (the tray `veltrane` is linked with a private static libstdc++ and loads modules linked
// with the shared one), and the two runtimes' strings, containers, functions and exceptions are
// not each other's. So such a table holds C functions taking and giving pointers, sizes, numbers,
// C callbacks (a function pointer with a void* context) and the buffers below; our Error travels
// encoded as bytes; and no exception leaves a module's function or a callback. Every module that
// the tray loads, or may load, is of this tier:
//   veltrane-net         net/http_internal.h       (the tray's requests go through its helper)
//   veltrane-verify      update/verify_internal.h  (the tray's update check; STATIC_RUNTIME)
//   veltrane-unpack      update/unpack_internal.h
//   veltrane-unicode     base/unicode_case.h
//   veltrane-fontconfig  fonts/fallback_font.h
//   veltrane-windows     app/flags.h               (loaded by `veltrane` itself for a window)
//
// Same-runtime C++: the table passes our C++ types (Result, Image, std::string, Json, McpSession&)
// as they are. That is sound only because every program that loads one links the shared
// libstdc++ as the module does (veltrane-cli, veltrane-mcp and the window processes inside
// veltrane-windows), so both sides share one runtime; the tray never loads them. They stay C++
// because what they pass is large or rich (screen-sized images, JSON trees, whole command runs)
// and an encoding as bytes would copy it for nothing:
//   veltrane-tiff           image/tiff_internal.h          (Image, Result<std::string>)
//   veltrane-textread       textread/textread_internal.h   (Image, std::vector<std::string>)
//   veltrane-icon           icon/icon_module.h             (Result<Image>)
//   veltrane-cli-commands   cli/commands.h                 (Status, std::vector<std::string>)
//   veltrane-mcp-tools      mcp/server.h                   (Result<Json>, McpSession&)
// A module that the tray is to load must be C-only: move it to the first tier first.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

extern "C" {
// Bytes that the side handing them out allocated with malloc; the receiver frees `data` with
// free(). `data` is null only when there is nothing (or the memory ran out).
struct PluginBytes {
    char* data;
    std::size_t size;
};
// Bytes lent for the time of a call.
struct PluginView {
    const char* data;
    std::size_t size;
};
}

// Frees bytes a module handed out when it goes.
struct PluginFree {
    void operator()(char* p) const noexcept { std::free(p); }
};
using PluginBytesOwner = std::unique_ptr<char, PluginFree>;

inline PluginView plugin_view(std::string_view s) noexcept { return {s.data(), s.size()}; }
inline std::string_view plugin_view_text(PluginView v) noexcept { return {v.data, v.size}; }

// A malloc'ed copy of `s` (never null for a success, also when empty); {nullptr, 0} when the
// memory ran out.
inline PluginBytes plugin_bytes(std::string_view s) noexcept {
    char* data = static_cast<char*>(std::malloc(s.empty() ? 1 : s.size()));
    if (!data) return {nullptr, 0};
    if (!s.empty()) std::memcpy(data, s.data(), s.size());
    return {data, s.size()};
}

// The bytes as a string; frees them.
std::string plugin_take_string(PluginBytes bytes);

// An error as bytes (its message, then its causes), for the other side of a module's function;
// {nullptr, 0} when the memory ran out.
PluginBytes plugin_error_bytes(const Error& error) noexcept;
// The bytes of an error made of `message` alone.
PluginBytes plugin_message_bytes(std::string_view message) noexcept;
// The bytes of the error for an exception caught at a module's edge: "out of memory" for
// std::bad_alloc, else its what().
PluginBytes plugin_exception_bytes(const std::exception& e) noexcept;
// The error back from those bytes; frees them. Missing bytes (the other side ran out of memory)
// give "out of memory", unreadable ones an error that says so.
Error plugin_error(PluginBytes bytes);

// A module's function that gives a Status answers 0, or 1 with the error's bytes in *error.
// The module's side: runs `f` (giving a Status) and answers so, also for what it throws.
template <class F>
int plugin_status_answer(PluginBytes* error, F&& f) noexcept {
    try {
        auto status = f();
        if (status) return 0;
        *error = plugin_error_bytes(status.error());
    } catch (const std::exception& e) {
        *error = plugin_exception_bytes(e);
    } catch (...) {
        *error = plugin_message_bytes("an unexpected failure");
    }
    return 1;
}
// The program's side: the Status that answer stands for.
inline Status plugin_status(int failed, PluginBytes error) {
    if (!failed) {
        std::free(error.data);
        return {};
    }
    return fail(plugin_error(error));
}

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
