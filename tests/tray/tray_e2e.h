#pragma once
// The real tray process under the test's own Xvfb: trayer as the tray host, a D-Bus session, a
// temporary HOME, stand-in xdg-open and gsettings on PATH, and the test hook's state file.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fixture/fixture_server.h"
#include "fixture/wait.h"

namespace veltrane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `ready` holds, looking every few milliseconds; false after the deadline.

std::string read_text_file(const fs::path& p);

class TrayProcess {
public:
    TrayProcess();
    ~TrayProcess();

    fs::path home() const { return dir_.path() / "home"; }
    fs::path support() const { return home() / "Library/Application Support/Veltrane"; }
    fs::path config() const { return support() / "config.toml"; }
    fs::path state_file() const { return dir_.path() / "state.json"; }
    fs::path release_file() const { return dir_.path() / "release"; }
    fs::path opened_file() const { return dir_.path() / "opened.txt"; }
    fs::path file(const std::string& name) const { return dir_.path() / name; }

    // Writes the settings file (the default layout with these keys changed).
    void write_config(const std::string& capture, const std::string& alternate, bool onboarded = true,
                      const std::string& token = "");

    // Starts trayer and waits until it owns the tray selection.
    void start_host();
    // Starts the tray (`exe`, default the stand-in program) and waits until its icon is embedded
    // (unless `wait_embedded` is false). Its standard error goes to stderr_file().
    void start(const std::string& exe = "", std::vector<std::string> env = {}, bool wait_embedded = true);
    fs::path stderr_file() const { return dir_.path() / "stderr.txt"; }

    // Waits until "hotkeys-status.txt" holds exactly this text.
    bool wait_until_status(const std::string& text, std::chrono::milliseconds t = 10s);

    nlohmann::json state() const;
    bool wait_state(const std::function<bool(const nlohmann::json&)>& ready, std::chrono::milliseconds t = 10s);
    // The stand-in children's records: "--standby 123", "capture 123", ...
    std::vector<std::string> log() const;
    std::size_t count(const std::string& word) const;
    bool wait_count(const std::string& word, std::size_t n, std::chrono::milliseconds t = 10s);
    std::vector<pid_t> pids_of(const std::string& word) const;

    pid_t tray_pid() const;
    // The status icon's centre on the screen.
    std::pair<int, int> icon_centre() const;
    void click_icon(int button);
    // Opens the menu with a right click and picks an entry with the keyboard: `path` names a top
    // entry, or a submenu entry and one of its entries.
    void choose(const std::vector<std::string>& path);

    // Waits for the tray process (dbus-run-session) to end; its exit status.
    std::optional<int> wait_exit(std::chrono::milliseconds t = 10s);
    void kill_tray(int sig = SIGKILL);

private:
    TempDir dir_;
    std::optional<Child> host_;
    std::optional<Child> tray_;
    std::optional<int> status_;
};

void xdotool(std::vector<std::string> args);
bool process_alive(pid_t pid);

}  // namespace veltrane::testing
