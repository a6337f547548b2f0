#pragma once
// Parts that need large libraries (text recognition, QR reading, the HTTP client, archive
// unpacking, Unicode case mapping) live in modules of their own beside the program, loaded the
// first time one of their functions is called, so that a process pays at start only for what
// its work needs.
//
// Only plain C data crosses between a program and a module: a program and a module may each
// carry their own C++ runtime (a program linked with a static libstdc++ loading modules linked
// with the shared one), and the two runtimes' strings, containers, functions and exceptions are
// not each other's. So a module's table holds C functions taking and giving pointers, sizes,
// numbers, C callbacks (a function pointer with a void* context) and the buffers below; our
// Error travels encoded as bytes; and no exception leaves a module's function or a callback.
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
