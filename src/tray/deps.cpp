/*
 * Supplies the tray's link to the real system: a table of callables for clocks, sleeping, config,
 * shortcuts, account refresh, links and update installation. The two file probes look at the disk
 * afresh on each call and report a missing file as an empty optional. The marker probe also checks
 * whether the process named in the file still runs.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/thread.h"
#include "service/account.h"
#include "service/signin.h"
#include "tray/launch.h"
#include "tray/tray.h"
#include "update/update_install.h"
#include "update/update_system.h"

namespace veltrane::tray {

namespace {

FileTime file_time(const timespec& t) {
    return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

// A zombie still answers kill(pid, 0); /proc tells it apart.
bool process_running(pid_t pid) {
    auto stat = read_file_capped("/proc/" + std::to_string(pid) + "/stat", 64 << 10);
    // EPERM means the process exists but may not be signalled, so it counts as running.
    if (!stat) return ::kill(pid, 0) == 0 || errno == EPERM;
    const std::string line = stat->substr(0, stat->find('\n'));
    // The name in parentheses may itself contain ")" or spaces, so the search runs from the end:
    // in "12 (a) b) S 1" the state is the S two places after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace

// Inode and device are included so that a file swapped for another of equal size and times still
// gives a different stamp.
std::optional<ConfigStamp> config_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ConfigStamp{file_time(st.st_mtim), file_time(st.st_ctim), static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

std::optional<RecordingMarker> read_recording_marker(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    RecordingMarker marker;
    // The cast is needed because the system clock's tick may be coarser than a nanosecond.
    marker.modified = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The settings window writes its process id; a marker left by one that died pauses nothing.
    const std::string text = read_file_capped(path, 64 << 10).value_or(std::string());
    const std::string_view digits = trim_ws(is_valid_utf8(text) ? std::string_view(text) : std::string_view());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole trimmed text must be one positive number: "123" passes, while "123x", "0", "-5"
    // and an overflowing value leave the pid unset. Zero and negative values would make kill()
    // address process groups. The marker is returned either way.
    if (ec == std::errc() && end == digits.data() + digits.size() && pid > 0) {
        marker.pid = pid;
        marker.process_alive = process_running(pid);
    }
    return marker;
}

TrayDeps default_tray_deps() {
    TrayDeps d;
    d.now = [] { return MonoClock::now(); };
    d.wall_now = [] { return std::chrono::system_clock::now(); };
    d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    d.launcher = default_tray_launcher();
    d.load_config = [] { return load_config(); };
    // The path is looked up inside the lambda, so on each call and not once at setup.
    d.config_stamp = [] { return config_stamp(config_path()); };
    d.recording_marker = [] { return read_recording_marker(recording_marker_path()); };
    d.register_hotkeys = [](HotkeyService* s, std::optional<std::vector<HotkeyCombo>> prev) {
        return register_hotkeys(s, std::move(prev));
    };
    d.refresh_account = [] { start_detached("account-refresh", refresh_account_task); };
    d.open_url = [](const std::string& url) { (void)open_web_url(url); };
    d.open_folder = [](const fs::path& folder) {
        // xdg-open takes the path as its only argument; an absolute path never reads as an option.
        (void)spawn_detached({"xdg-open", folder.string()});
    };
    d.install_update = [](const fs::path& archive, bool reopen) {
        return install_update(archive, reopen, app_update_system());
    };
    return d;
}

}  // namespace veltrane::tray
