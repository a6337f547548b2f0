#pragma once
// The settings file shared by all three programs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace veltrane {

namespace fs = std::filesystem;

struct Account {
    std::string server;
    std::string token;
    std::string email;
    bool operator==(const Account&) const = default;
};

struct Hotkeys {
    std::string capture = "Cmd+Shift+9";
    std::string alternate = "Ctrl+Shift+X";
    bool operator==(const Hotkeys&) const = default;
};

struct UploadPrefs {
    bool copy_link = true;
    bool open_in_browser = false;
    bool also_save = false;
    bool thumbnail = true;
    bool operator==(const UploadPrefs&) const = default;
};

struct SavePrefs {
    std::string folder;
    bool operator==(const SavePrefs&) const = default;
};

struct Appearance {
    std::string theme = "system";
    bool operator==(const Appearance&) const = default;
};

struct Updates {
    bool automatic = true;
    bool operator==(const Updates&) const = default;
};

struct Config {
    Account account;
    Hotkeys hotkeys;
    UploadPrefs upload;
    SavePrefs save;
    Appearance appearance;
    Updates updates;
    bool onboarded = false;
    bool quick_note_seen = false;
    bool operator==(const Config&) const = default;
};

// Seconds and nanoseconds since the Unix epoch.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool operator==(const FileTime&) const = default;
};

// VELTRANE_CONFIG when set and not empty, else "config.toml" in the application-support folder.
fs::path config_path();
// The temporary file a save writes before its rename: the extension becomes "toml.tmp".
fs::path config_temp_path(const fs::path& settings);
// The call that renames a save's temporary file over the settings file (::rename; tests put a
// failing one in its place).
extern int (*config_rename)(const char* from, const char* to);
Result<fs::path> ensure_config_file();
Result<Config> load_config();
Config config_or_default(const Result<Config>& loaded);
Status save_config(const Config& config);
// One partial change of the settings: under the settings lock the file is read again (the
// defaults when it is missing or cannot be read; an unreadable file is kept as ".bad"), `change`
// edits that copy, and it is written back. So a change never undoes what another program wrote
// meanwhile. Returns the settings as written.
Result<Config> update_config(const std::function<void(Config&)>& change);
// As update_config, but a file that is missing or cannot be read counts as `fallback` (the
// caller's whole view of the settings) rather than the defaults, so nothing the caller shows is
// lost; `unreadable`, when given, receives why an existing file could not be read.
Result<Config> update_config_over(const Config& fallback, const std::function<void(Config&)>& change,
                                  std::optional<Error>* unreadable = nullptr);
// Copies into `target` every field whose value differs between `before` and `after`.
void apply_config_changes(const Config& before, const Config& after, Config& target);
// Replaces the three account fields through update_config.
Status save_account(const std::string& server, const std::string& token, const std::string& email);
Status open_config_file();
std::optional<FileTime> config_modified_time();
fs::path recording_marker_path();
fs::path default_save_folder(const std::string& folder);

// The tray's shortcut status file, "hotkeys-status.txt" in the application-support folder.
fs::path hotkey_status_path();
// true: writes this process's id to the shortcut-recorder marker; false: removes it.
void write_recording_marker(bool recording);

// True when the token is not empty after trimming white space.
bool is_signed_in(const Config& config);

}  // namespace veltrane
