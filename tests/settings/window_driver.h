#pragma once
// Drives a settings or welcome window process end to end under the test's X server: a temporary
// HOME with stand-in programs on PATH, the UI log for click targets and texts, XTest input through
// xdotool, and the screen's pixels.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "fixture/fixture_server.h"
#include "fixture/wait.h"
#include "ui_kit/window_driver.h"

namespace veltrane::testing {

namespace fs = std::filesystem;

// The frames are the kit's (ui_kit/window_driver.h): UiItem, UiFrame and its find(label, kind).
// True when some item of the frame shows exactly `text`.
bool has_text(const UiFrame& frame, std::string_view text);

// Waits for `ok` until the deadline, polling every 20 ms.

std::string file_text(const fs::path& p);
void put_file(const fs::path& p, const std::string& text);

// The settings and welcome windows' own driver: the kit's WindowDriver starts a program as it is
// given, this one in a HOME of its own with a cleaned environment, and scrolls to what it clicks.
class SettingsDriver {
public:
    // A temporary HOME with a bin folder of stand-ins (xdg-open, gsettings and claude that log
    // their arguments, and fail) first on PATH.
    SettingsDriver();
    ~SettingsDriver();

    const fs::path& home() const { return home_.path(); }
    fs::path bin() const { return home() / "bin"; }
    fs::path support() const { return home() / "Library" / "Application Support" / "Veltrane"; }
    fs::path config_file() const { return support() / "config.toml"; }
    // The log a stand-in writes: one line per call, its arguments joined by spaces.
    fs::path tool_log(const std::string& tool) const { return home() / (tool + ".log"); }
    // Replaces a stand-in's script body (after "#!/bin/sh" and the logging line).
    void set_tool(const std::string& tool, const std::string& body);

    // Extra NAME=value entries for the window process.
    std::vector<std::string> env;

    // Starts the runner with `what` ("settings" or "welcome") and waits for its first frame.
    void start(const std::string& what = "settings");
    // Starts another copy of the runner (one inside a bundle tree, say) with one argument.
    void start_program(const fs::path& program, const std::string& arg);
    // Starts `veltrane` itself with one flag ("--welcome", "--settings").
    void start_veltrane(const std::string& flag);
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once the process has ended within the timeout; nullopt otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
    void request_close();

    // The newest frame of the UI log.
    UiFrame last_frame() const;
    // Waits for a frame that `ok` accepts.
    std::optional<UiFrame> wait_frame(const std::function<bool(const UiFrame&)>& ok,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits for the item, scrolls it into view and clicks its centre.
    void click(const std::string& kind, const std::string& label);
    // Moves the pointer over the window and turns the wheel (positive: down).
    void wheel(int clicks);
    // xdotool key names, e.g. "super+shift+5".
    void key(const std::string& keys);
    // The RGB of a screen pixel at window point (x, y).
    std::uint32_t pixel(int x, int y) const;

    // True while the process still has a window on the screen.
    bool has_window();

private:
    void launch(const std::string& program, const std::string& arg);
    TempDir home_;
    pid_t pid_ = -1;
    fs::path ui_log_;
};

// Another X client holding a passive grab of a key on the root window while it lives.
class OtherClientGrab {
public:
    OtherClientGrab(const std::string& keysym, unsigned modifiers);
    ~OtherClientGrab();
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;
    static const unsigned SUPER_SHIFT;

private:
    void* display_ = nullptr;
};

// Ends (SIGKILL, by process id) every process that shows a window and runs `program`, and
// returns how many there were: the capture a test started through the program itself.
int end_windows_of(const fs::path& program);

// The end-to-end tests' fixture: a driver whose HOME is also the test's own, the settings file
// override cleared.
class WindowTest : public ::testing::Test {
protected:
    SettingsDriver d;
    ScopedEnv home{"HOME", d.home().string()};
    ScopedEnv no_override{"VELTRANE_CONFIG", std::nullopt};

    // The settings as stored, the defaults when unreadable.
    Config stored() { return config_or_default(load_config()); }
    // Waits for a frame showing `text`.
    bool frame_has(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return d.wait_frame([&](const UiFrame& f) { return has_text(f, text); }, timeout).has_value();
    }
};

}  // namespace veltrane::testing
