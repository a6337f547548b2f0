#include "base/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace veltrane {

namespace {

std::filesystem::path program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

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
