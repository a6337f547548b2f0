#include "base/error.h"

#include "base/text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

namespace veltrane {

std::string join_causes(const std::vector<std::string>& parts) { return join_text(parts, ": "); }

std::string Error::full() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    return out;
}

std::string os_error_text(int err) {
    char buf[256];
    // The GNU strerror_r may return a static string and leave buf untouched, so only the returned
    // pointer is used.
    const char* text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

namespace {
std::atomic<PanicHook> g_panic_hook{nullptr};
}

void set_panic_hook(PanicHook hook) { g_panic_hook.store(hook); }

std::string panic_description(std::string_view text, const std::source_location& where) {
    char name[64] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !*name) std::strcpy(name, "<unnamed>");
    // The file from the source tree's src/ on, as the build's paths differ between machines.
    std::string_view file = where.file_name();
    // Keeps the path from its last src/ on: /home/x/src/base/error.cpp becomes src/base/error.cpp.
    if (const auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
    return fmt::format("thread '{}' panicked at {}:{}:{}:\n{}", name, file, where.line(), where.column(), text);
}

void panic(std::string_view text, std::source_location where) {
    const std::string description = panic_description(text, where);
    if (auto hook = g_panic_hook.load()) hook(description);
    std::fprintf(stderr, "%s\n", description.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace veltrane
