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

namespace veltrane {

namespace {

std::filesystem::path program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

constexpr std::size_t U64 = 8;

void put_u64(char*& p, std::uint64_t v) noexcept {
    for (std::size_t i = 0; i < U64; ++i) *p++ = char((v >> (8 * i)) & 0xff);
}
void put_text(char*& p, std::string_view s) noexcept {
    put_u64(p, s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
}

// The count of texts, then each as its length and its bytes (numbers: 8 bytes, low byte first).
PluginBytes encode_texts(std::string_view message, std::span<const std::string> causes) noexcept {
    std::size_t size = U64 + U64 + message.size();
    for (const auto& c : causes) size += U64 + c.size();
    char* data = static_cast<char*>(std::malloc(size));
    if (!data) return {nullptr, 0};
    char* p = data;
    put_u64(p, 1 + causes.size());
    put_text(p, message);
    for (const auto& c : causes) put_text(p, c);
    return {data, size};
}

struct Freed {
    void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

std::string plugin_take_string(PluginBytes bytes) {
    std::unique_ptr<char, Freed> owned(bytes.data);
    return bytes.data ? std::string(bytes.data, bytes.size) : std::string();
}

PluginBytes plugin_error_bytes(const Error& error) noexcept { return encode_texts(error.message(), error.causes()); }

PluginBytes plugin_message_bytes(std::string_view message) noexcept { return encode_texts(message, {}); }

PluginBytes plugin_exception_bytes(const std::exception& e) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return plugin_message_bytes("out of memory");
    return plugin_message_bytes(e.what());
}

Error plugin_error(PluginBytes bytes) {
    std::unique_ptr<char, Freed> owned(bytes.data);
    if (!bytes.data) return Error("out of memory");
    std::string_view rest(bytes.data, bytes.size);
    auto u64 = [&](std::uint64_t& v) {
        if (rest.size() < U64) return false;
        v = 0;
        for (std::size_t i = U64; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(rest[i]);
        rest.remove_prefix(U64);
        return true;
    };
    auto text = [&](std::string& out) {
        std::uint64_t n = 0;
        if (!u64(n) || n > rest.size()) return false;
        out.assign(rest.substr(0, std::size_t(n)));
        rest.remove_prefix(std::size_t(n));
        return true;
    };
    const Error unreadable("a module's error couldn't be read");
    std::uint64_t count = 0;
    std::string message;
    // Each text takes at least its length's bytes.
    if (!u64(count) || count == 0 || count > rest.size() / U64 || !text(message)) return unreadable;
    Error error(std::move(message));
    for (std::uint64_t i = 1; i < count; ++i) {
        std::string cause;
        if (!text(cause)) return unreadable;
        error.caused_by(std::move(cause));
    }
    if (!rest.empty()) return unreadable;
    return error;
}

Result<void*> plugin_symbol(std::string_view name, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> handles;  // never closed
    std::lock_guard lock(mutex);
    auto it = handles.find(name);
    if (it == handles.end()) {
        const std::string file_name = std::string(name) + ".so";
        const std::filesystem::path file = program_folder() / file_name;
        dlerror();
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string why = handle ? "" : dlerror();
#ifdef VELTRANE_TEST_MODULE_DIR
        // Tests run copies of the programs from folders of their own; the modules stay in the build.
        if (!handle) handle = ::dlopen((std::filesystem::path(VELTRANE_TEST_MODULE_DIR) / file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle) return fail(Error(fmt::format("couldn't load {}", file.string())).caused_by(why.empty() ? "unknown reason" : why));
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
