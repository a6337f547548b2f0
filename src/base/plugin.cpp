/*
 * Passes texts and errors between the program and its modules as malloc'ed bytes, and finds module
 * functions by name. encode_texts writes the layout that plugin_error reads back, so the two must
 * change together. plugin_symbol loads a module at first use and keeps its handle in a map that
 * threads share under a mutex.
 */
#include "base/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/wire.h"

namespace veltrane {

namespace {

// Reads the link that Linux keeps to the running executable, so neither the working folder nor
// argv[0] matters.
std::filesystem::path program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The count of texts, then each text (base/wire.h).
PluginBytes encode_texts(std::string_view message, std::span<const std::string> causes) noexcept {
    return wire::encoded_bytes([&](wire::Writer& w) {
        // An error with two causes is written as 3, the message and both causes.
        w.u64(1 + causes.size());
        w.str(message);
        for (const auto& c : causes) w.str(c);
    });
}

}  // namespace

std::string plugin_take_string(PluginBytes bytes) {
    // Frees the bytes on return, and also when building the string throws.
    const PluginBytesOwner owned(bytes.data);
    return bytes.data ? std::string(bytes.data, bytes.size) : std::string();
}

PluginBytes plugin_error_bytes(const Error& error) noexcept { return encode_texts(error.message(), error.causes()); }

PluginBytes plugin_message_bytes(std::string_view message) noexcept { return encode_texts(message, {}); }

PluginBytes plugin_exception_bytes(const std::exception& e) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return plugin_message_bytes("out of memory");
    return plugin_message_bytes(e.what());
}

Error plugin_error(PluginBytes bytes) {
    const PluginBytesOwner owned(bytes.data);
    if (!bytes.data) return Error("out of memory");
    wire::MemoryReader in(std::string_view(bytes.data, bytes.size));
    const Error unreadable("a module's error couldn't be read");
    // The count is bounded before the loop trusts it: 24 bytes left after it can hold at most 3
    // texts.
    std::uint64_t count = 0;
    std::string message;
    // Each text takes at least its length's bytes.
    if (!in.u64(count) || count == 0 || count > in.remaining() / 8 || !in.str(message)) return unreadable;
    Error error(std::move(message));
    for (std::uint64_t i = 1; i < count; ++i) {
        std::string cause;
        if (!in.str(cause)) return unreadable;
        error.caused_by(std::move(cause));
    }
    // Leftover bytes mean that the layout didn't match, so the whole error is refused.
    if (!in.at_end()) return unreadable;
    return error;
}

Result<void*> plugin_symbol(std::string_view name, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> handles;  // never closed
    // Held during the load too, so two threads asking at once load a module once.
    std::lock_guard lock(mutex);
    auto it = handles.find(name);
    if (it == handles.end()) {
        const std::string file_name = std::string(name) + ".so";
        const std::filesystem::path file = program_folder() / file_name;
        // Clears an older message, so that the text read after the load belongs to it.
        dlerror();
        // RTLD_NOW makes an unresolved function fail here and not at a later call; RTLD_LOCAL
        // keeps the module's symbols out of other libraries' lookups.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string why = handle ? "" : dlerror();
#ifdef VELTRANE_TEST_MODULE_DIR
        // Tests run copies of the programs from folders of their own; the modules stay in the build.
        if (!handle) handle = ::dlopen((std::filesystem::path(VELTRANE_TEST_MODULE_DIR) / file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle) return fail(Error(fmt::format("couldn't load {}", file.string())).caused_by(why.empty() ? "unknown reason" : why));
        // Only a successful load is stored, so a failed one is tried again at the next call.
        it = handles.emplace(std::string(name), handle).first;
    }
    dlerror();
    void* address = ::dlsym(it->second, symbol);
    if (!address) {
        const char* why = dlerror();
        return fail(Error(fmt::format("the module {} lacks {}", name, symbol)).caused_by(why ? why : "no such symbol"));
    }
    return address;
}

}  // namespace veltrane
