/*
 * Finds the user's home folder and derives the support folder and shortened paths from it, looking
 * it up anew on each call without touching the file system.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace veltrane {

std::optional<PasswordEntry> own_password_entry() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    // The entry's pointers lead into buf, so the text is copied before buf goes.
    return PasswordEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (auto entry = own_password_entry(); entry && !entry->home.empty()) return fs::path(entry->home);
    return std::nullopt;
}

fs::path app_support_dir() {
    if (auto home = home_dir()) return *home / "Library" / "Application Support" / "Veltrane";
    return fs::path("Veltrane");
}

std::string home_shortened(const fs::path& path) {
    const std::string shown = path.lexically_normal().string();
    auto home = home_dir();
    if (!home) return shown;
    std::string base = home->lexically_normal().string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // With / as home, the root itself would otherwise show as ~.
    if (base.empty() || base == "/") return shown;
    if (shown == base || shown == base + "/") return "~";
    // The slash must match too: with home /home/ann, /home/ann/a becomes ~/a but /home/annex stays
    // whole.
    if (shown.size() > base.size() && shown.compare(0, base.size(), base) == 0 && shown[base.size()] == '/')
        return "~" + shown.substr(base.size());
    return shown;
}

}  // namespace veltrane
