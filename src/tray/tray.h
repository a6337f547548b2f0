#pragma once
// The tray process's state and its tick. Everything here is plain data and functions: the status
// icon and its menu, the global hot keys, the child processes, the clock and the files are reached
// through TrayDeps, so a test drives a tick with fakes and no display.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "config/config.h"
#include "config/hotkey.h"
#include "update/update_thread.h"

namespace veltrane::tray {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

inline constexpr std::chrono::milliseconds TRAY_WAKE_INTERVAL = 250ms;
inline constexpr std::chrono::seconds ACCOUNT_REFRESH_INTERVAL = 21600s;
inline constexpr std::chrono::milliseconds CONFIG_POLL_INTERVAL = 1500ms;
inline constexpr std::chrono::seconds RECORDING_MARKER_MAX_AGE = 120s;
inline constexpr std::chrono::milliseconds MENU_CAPTURE_PAUSE = 250ms;
inline constexpr std::chrono::seconds STANDBY_RETRY_AFTER = 3s;

// ---- Global hot keys -------------------------------------------------------------------------

// Why a registration failed. `taken` comes from the service's own answer (another client holds
// the key, or this process registered it already), never from the words of the message.
struct HotkeyFailure {
    bool taken = false;
    std::string message;
};
using HotkeyStatus = std::expected<void, HotkeyFailure>;

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = true;
};

class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    virtual HotkeyStatus register_hotkey(const HotkeyCombo& combo) = 0;
    virtual Status unregister_hotkey(const HotkeyCombo& combo) = 0;
    // The presses and releases of registered keys since the last call, oldest first.
    virtual std::vector<HotkeyEvent> take_events() = 0;
};

struct HotkeyRegistration {
    std::vector<HotkeyCombo> registered;  // capture first, only those that succeeded
    std::string tooltip;
    std::string keys;  // the registered shortcuts as the tooltip names them ("Super+Shift+9 or ..."), or ""
};

// One line appended to "tray.log" with the time in front, in a single write; every failure drops
// the line.
void append_tray_log(const std::string& line);

// Where register_hotkeys writes; the defaults are the application-support files.
struct HotkeyFiles {
    std::function<Result<Config>()> load_config;   // default: load_config
    std::function<fs::path()> status_path;         // default: hotkey_status_path
    std::function<void(const std::string& line)> log;  // default: appends to "tray.log" (line has no time)
};

inline constexpr std::string_view TOOLTIP_NO_SERVICE = "Veltrane \u2014 PrtSc to take a screenshot";

// Unregisters `previous` (stopping at the first failure), reads the settings (defaults when
// unreadable), registers capture then alternate, writes "hotkeys-status.txt" whole and one
// "tray.log" line per attempt, and gives the registered list and the tooltip. Never fails.
// The status file is written only by the process that owns it (a lock on "<status>.lock" taken
// by its first write and kept): a second tray never reports the first one's shortcuts as taken.
HotkeyRegistration register_hotkeys(HotkeyService* service, std::optional<std::vector<HotkeyCombo>> previous,
                                    const HotkeyFiles& files = {});

// The text with C0 controls, DEL and C1 controls written as "\u{1b}", so that one log or status
// line stays one line.
std::string escape_controls(std::string_view text);

// "Veltrane — {} to take a screenshot" for the given shortcut texts ("PrintScreen" shown "PrtSc"),
// or "... click this icon ..." for none.
std::string hotkey_tooltip(const std::vector<std::string>& texts);
std::string delay_tooltip(std::uint64_t seconds);

// ---- Menu and status icon ---------------------------------------------------------------------

using MenuItemId = int;

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    // New entries, not yet placed in the top-level menu.
    virtual MenuItemId new_item(const std::string& text) = 0;
    virtual MenuItemId new_separator() = 0;
    virtual MenuItemId new_submenu(const std::string& text, const std::vector<MenuItemId>& children) = 0;
    // Top-level placement; false when the entry cannot be placed or found.
    virtual bool append(MenuItemId id) = 0;
    virtual bool insert(MenuItemId id, std::size_t position) = 0;
    virtual bool remove(MenuItemId id) = 0;
    // Destroys an entry that is no longer in the menu.
    virtual void forget(MenuItemId id) = 0;
    virtual std::vector<MenuItemId> items() const = 0;
    // Items chosen since the last call, oldest first.
    virtual std::vector<MenuItemId> take_events() = 0;
    virtual void set_tooltip(const std::string& text) = 0;
};

// ---- Child processes ---------------------------------------------------------------------------

// A child the tray keeps. Dropping it closes the pipe ends it holds; it neither waits nor kills
// (a process still running is reaped in the background once it ends).
class ChildHandle {
public:
    virtual ~ChildHandle() = default;
    virtual pid_t pid() const = 0;
    // The exit status once known; asks without blocking when not yet known. nullopt while the
    // process runs or when the query fails.
    virtual std::optional<int> poll_exit() = 0;
    virtual bool exit_known() const = 0;
    // Writes to the child's piped standard input; an error when the reader has gone.
    virtual Status write_input(std::string_view bytes) = 0;
    virtual void close_input() = 0;
    // SIGKILL unless the exit status is already known; failures ignored. Does not reap.
    virtual void kill() = 0;
};

// What the reader of a delay window's output has left: the last seconds not yet taken (cleared by
// taking) and whether the output has ended.
struct DelayTake {
    std::optional<std::uint64_t> seconds;
    bool done = false;
};

struct DelayChild {
    std::unique_ptr<ChildHandle> child;
    std::function<DelayTake()> take;  // one locked step
};

struct TrayLauncher {
    // `--standby`, standard input piped.
    std::function<std::unique_ptr<ChildHandle>()> spawn_standby;
    // `--settings`, kept.
    std::function<std::unique_ptr<ChildHandle>()> spawn_settings;
    // `--history`, kept.
    std::function<std::unique_ptr<ChildHandle>()> spawn_history;
    // `--delay`, standard output piped and read by a reader thread.
    std::function<std::optional<DelayChild>()> spawn_delay;
    // A flag (`--welcome`, `--history`) not kept (reaped in the background).
    std::function<void(const std::string& flag)> spawn_unkept;
};

// ---- Files the tick looks at ---------------------------------------------------------------------

// What tells two versions of the settings file apart: two saves within one second differ in their
// nanoseconds, size, inode (a save renames a new file into place) or change time.
struct ConfigStamp {
    FileTime mtime;
    FileTime ctime;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const ConfigStamp&) const = default;
};
std::optional<ConfigStamp> config_stamp(const fs::path& path);

struct RecordingMarker {
    SystemTime modified;
    // The process named in the marker, when it holds a process id; whether it still runs.
    std::optional<pid_t> pid;
    bool process_alive = true;
};
// Follows links; nullopt when the file is missing or cannot be read.
std::optional<RecordingMarker> read_recording_marker(const fs::path& path);

// True while the marker says the settings window records a shortcut: younger than 120 s (or
// dated in the future) and its process, when it names one, still running.
bool marker_is_fresh(const std::optional<RecordingMarker>& marker, SystemTime now);

// ---- The tray ------------------------------------------------------------------------------------

struct TrayDeps {
    std::function<MonoTime()> now;
    std::function<SystemTime()> wall_now;
    std::function<void(std::chrono::milliseconds)> sleep;
    HotkeyService* hotkeys = nullptr;
    TrayMenu* menu = nullptr;
    TrayLauncher launcher;
    std::function<Result<Config>()> load_config;
    std::function<std::optional<ConfigStamp>()> config_stamp;
    std::function<std::optional<RecordingMarker>()> recording_marker;
    std::function<HotkeyRegistration(HotkeyService*, std::optional<std::vector<HotkeyCombo>>)> register_hotkeys;
    // Starts the detached account-refresh thread.
    std::function<void()> refresh_account;
    // http:// and https:// only, never through a shell.
    std::function<void(const std::string& url)> open_url;
    std::function<void(const fs::path& folder)> open_folder;
    std::function<Status(const fs::path& archive, bool reopen)> install_update;
    // Called after anything the status icon shows changed (the test hook writes the state file).
    std::function<void()> changed;
    // Brings the window of a running child to the front (_NET_ACTIVE_WINDOW); default: nothing.
    std::function<void(pid_t)> bring_to_front;
};

// The real clock, launcher, settings, files, opener and installer; hot keys and menu are left for
// the caller to set.
TrayDeps default_tray_deps();

struct StandbyProc {
    std::unique_ptr<ChildHandle> child;
    MonoTime started{};
    bool capture_sent = false;
};

struct MenuIds {
    MenuItemId take = -1;
    std::vector<std::pair<MenuItemId, std::uint64_t>> delays;
    MenuItemId custom = -1;
    MenuItemId recent = -1;
    MenuItemId cloud = -1;
    MenuItemId folder = -1;
    MenuItemId settings = -1;
    MenuItemId quit = -1;
};

struct UpdateItem {
    MenuItemId id = -1;
    UpdateOffer offer;
};

struct TrayApp {
    std::vector<HotkeyCombo> registered;
    std::string tooltip;
    std::string shown_tooltip;  // what the status icon shows now
    MenuIds items;
    std::optional<UpdateItem> update_item;
    bool cloud_shown = false;
    bool paused = false;
    SharedOffer update_offer;
    std::unique_ptr<ChildHandle> settings_child;
    std::unique_ptr<ChildHandle> history_child;  // the last "Recent screenshots…" window
    std::string keys;  // HotkeyRegistration::keys of the shortcuts in force
    std::optional<DelayChild> delay_child;
    // A delay window whose output has ended, kept until its process has been reaped.
    std::vector<std::unique_ptr<ChildHandle>> ending;
    std::optional<StandbyProc> standby;
    MonoTime account_refreshed_at{};
    MonoTime config_polled_at{};
    std::optional<ConfigStamp> config_mtime;
    std::optional<MonoTime> deadline;
};

// The menu of the tray, appended to `menu` in its order; the cloud item only when signed in.
MenuIds build_tray_menu(TrayMenu& menu, bool signed_in);

// Start-up after the hot-key service, the menu and the status icon exist: registers the shortcuts,
// builds the menu, sets the tooltip, starts the welcome window when the settings are unreadable or
// not onboarded, the account refresh, the update offer and the standby overlay.
TrayApp tray_start(TrayDeps& deps, SharedOffer update_offer);

// What the tray says once when its icon found no system tray to embed in (standard error and
// "tray.log"): that none was found, that the icon appears when one starts, and which shortcut
// takes a screenshot meanwhile.
std::string no_tray_message(const TrayApp& app);

// One tick; false when the tray must end (Quit, or an installed update with restart).
bool tray_tick(TrayApp& app, TrayDeps& deps);

// Shown text of the update item for an offer ("" for none).
std::string update_item_text(const UpdateOffer& offer);

}  // namespace veltrane::tray
