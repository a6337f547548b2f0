#pragma once
// The signed update note, the updater's folder and state file, version comparison and the check.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace veltrane {

namespace fs = std::filesystem;

// The note's envelope: `body` holds the release as JSON text, `sig` its Ed25519 signature.
struct Signed {
    std::string body;
    std::string sig;
};

struct FileInfo {
    std::string url;
    std::string sha256;  // 64 hexadecimal digits, any case
    std::uint64_t size = 0;
    bool operator==(const FileInfo&) const = default;
};

struct Release {
    std::string version;
    std::map<std::string, FileInfo> files;
    std::string notes;
    bool operator==(const Release&) const = default;
};

// "state.json" in the updater folder.
struct State {
    std::string ready_version;
    std::string ready_path;
    std::string skip;
    std::uint64_t checked = 0;  // Unix seconds of the last check that got any reply
    bool operator==(const State&) const = default;
};

// The file key of this program's archive in `Release::files`.
inline constexpr std::string_view MAC_APP_KEY = "mac-app";

inline constexpr std::chrono::milliseconds NOTE_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{1'800'000};
// No sane note comes near this; a larger reply is refused while it streams in.
inline constexpr std::uint64_t MAX_NOTE_BYTES = 1u << 20;

// What the updater takes from the outside world. Programs use the defaults; tests shorten the
// time-outs and replace the executable's path and the restart.
struct UpdateSystem {
    std::chrono::milliseconds note_timeout = NOTE_TIMEOUT;
    std::chrono::milliseconds download_timeout = DOWNLOAD_TIMEOUT;
    // The running executable's path (nullopt when the system can't tell).
    std::function<std::optional<fs::path>()> executable_path;
    // Starts the restart script (defaults to relaunch_app).
    std::function<void(const fs::path& app, bool reopen)> relaunch;
};

// "updates" in the application-support folder, or TMP/Veltrane/updates without a home folder.
fs::path updates_dir();
// "previous/Veltrane.app" beside the updater folder.
fs::path previous_app_path();

// Never fails: anything unreadable gives the defaults.
State load_update_state();
// Creates the updater folder when missing and writes the whole file in place. Error: "couldn't
// write {file}: {reason}".
Status save_update_state(const State& state);
// The state file's text: JSON indented by two blanks, members in their fixed order, no final line feed.
std::string update_state_json(const State& state);

// A request template with the total time-out and the updater's User-Agent "Veltrane/APP_VERSION".
HttpRequest update_http_client(std::chrono::milliseconds timeout);

Result<Signed> parse_signed(std::string_view text);
Result<Release> parse_release(std::string_view body);
bool release_has_mac_app(const Release& release);

// True when `version` is newer than `than` (numbers separated by "."; see the .cpp for the rules).
bool is_newer_version(std::string_view version, std::string_view than);
// True when `version` is newer than APP_VERSION.
bool is_newer_version(std::string_view version);

// Verifies a note's envelope with the built-in key and reads its release.
Result<Release> verify_note(const Signed& note);

// Fetches and verifies the update note; the release when it offers this program a newer version.
// `manual` checks also offer the version the user went back from.
Result<std::optional<Release>> check_for_update(bool manual, const UpdateSystem& system = {});

}  // namespace veltrane
