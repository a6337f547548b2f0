// Placeholder until the settings store lands: defaults only.
#include "config/config.h"

#include "base/paths.h"
#include "base/text.h"

namespace veltrane {

fs::path config_path() { return app_support_dir() / "config.toml"; }
Result<fs::path> ensure_config_file() { return config_path(); }
Result<Config> load_config() { return Config{}; }
Config config_or_default(const Result<Config>& loaded) { return loaded ? *loaded : Config{}; }
Status save_config(const Config&) { return fail("settings store not built yet"); }
Status save_account(const std::string&, const std::string&, const std::string&) {
    return fail("settings store not built yet");
}
Status open_config_file() { return fail("settings store not built yet"); }
std::optional<FileTime> config_modified_time() { return std::nullopt; }
fs::path recording_marker_path() { return app_support_dir() / "recording-shortcut"; }
fs::path default_save_folder(const std::string& folder) {
    auto t = trim_ws(folder);
    if (!t.empty()) return fs::path(std::string(t));
    return fs::path("Veltrane");
}
fs::path hotkey_status_path() { return app_support_dir() / "hotkeys-status.txt"; }
void write_recording_marker(bool) {}
bool is_signed_in(const Config& c) { return !is_blank(c.account.token); }

}  // namespace veltrane
