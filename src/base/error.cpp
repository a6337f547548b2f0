#include "base/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltrane {

std::string join_causes(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ": ";
        out += parts[i];
    }
    return out;
}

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
    const char* text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

namespace {
std::atomic<PanicHook> g_panic_hook{nullptr};
}

void set_panic_hook(PanicHook hook) { g_panic_hook.store(hook); }

void panic(std::string_view text) {
    if (auto hook = g_panic_hook.load()) hook(text);
    std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace veltrane
