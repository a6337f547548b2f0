#pragma once
// Where the per-user files live.
#include <filesystem>
#include <optional>

namespace veltrane {

namespace fs = std::filesystem;

// HOME when set and not empty, else the home folder of the user's entry in the user database.
std::optional<fs::path> home_dir();

// HOME/Library/Application Support/Veltrane, or the relative folder "Veltrane" without a home.
fs::path app_support_dir();

}  // namespace veltrane
