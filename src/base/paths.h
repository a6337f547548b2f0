#pragma once
// Where the per-user files live.
#include <filesystem>
#include <optional>
#include <string>

namespace veltrane {

namespace fs = std::filesystem;

// HOME when set and not empty, else the home folder of the user's entry in the user database.
std::optional<fs::path> home_dir();

// The current user's entry in the password database (either field empty when it has none).
struct PasswordEntry {
    std::string home;
    std::string shell;
};
std::optional<PasswordEntry> own_password_entry();

// HOME/Library/Application Support/Veltrane, or the relative folder "Veltrane" without a home.
fs::path app_support_dir();

// A path as a window shows it: inside the home folder as "~/…" ("~" for the home folder itself),
// anywhere else as it is.
std::string home_shortened(const fs::path& path);

}  // namespace veltrane
