#pragma once
// Downloading a verified release, installing it by swapping application bundles, and going back.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "update/update_note.h"

namespace veltrane {

namespace fs = std::filesystem;

// The archive's file name in the updater folder: the last part of `url` with only ASCII letters,
// digits, ".", "_" and "-" kept. A name that would be the folder itself, its parent or one of the
// updater's own entries becomes "update".
std::string archive_file_name(std::string_view url);

// Fetches the release's archive into the updater folder (or reuses one already there with the
// published digest), checks its size and SHA-256, and records it as ready.
Result<fs::path> download_update(const Release& release, const UpdateSystem& system = {});

// The downloaded archive waiting to be installed, when it is newer than the running version.
std::optional<std::pair<std::string, fs::path>> ready_update();

// The running executable as the system reports it (/proc/self/exe).
std::optional<fs::path> running_executable_path();
// The nearest of `exe` and its parents whose name ends in ".app".
std::optional<fs::path> app_bundle_of(const fs::path& exe);
std::optional<fs::path> current_app_bundle(const UpdateSystem& system = {});

// Renames; falls back to "mv". Fails with "couldn't move FROM to TO".
Status move_path(const fs::path& from, const fs::path& to);

// How long installing and going back wait for another updater (a download in the tray) to finish.
inline constexpr std::chrono::milliseconds UPDATES_BUSY_WAIT{5000};
inline constexpr std::string_view UPDATES_BUSY = "Veltrane is downloading an update right now — try again in a minute";
// Installs the archive over the running bundle (keeping it as the previous version) and restarts.
Status install_update(const fs::path& archive, bool reopen, const UpdateSystem& system = {});

// Swaps the running bundle with the kept previous one, skips the version left, and restarts.
Status go_back_to_previous(const UpdateSystem& system = {});

// The version in the kept previous bundle's Info.plist, unless it is the running version.
std::optional<std::string> previous_app_version();

// The ids of this user's processes whose name is exactly `name`.
std::vector<pid_t> own_processes_named(std::string_view name);

// The restart script's argument vector for `sh`: ends the given processes one second later and,
// with `reopen`, starts the bundle's program one more second later.
std::vector<std::string> relaunch_command(const fs::path& app, bool reopen, const std::vector<pid_t>& pids);

// Starts the restart script detached and returns at once; a failure to start it is ignored.
void relaunch_app(const fs::path& app, bool reopen);

}  // namespace veltrane
