#pragma once
// Drives a viewer window process end to end under the test's own X server: a temporary HOME with
// a history folder, the program started with one flag, its UI log read back, the pointer and
// the keyboard moved through XTest (xdotool), the clipboard read with xclip.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fixture/fixture_server.h"
#include "image/image.h"
#include "ui_kit/window_driver.h"

namespace veltrane::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The frames are the kit's (ui_kit/window_driver.h): UiItem, UiFrame and its find(label, kind).
class ViewerDriver {
public:
    ViewerDriver();
    ~ViewerDriver();

    const fs::path& home() const { return home_; }
    const fs::path& history() const { return history_; }

    // A PNG of that size in the history folder (solid colour), its modification time set; with a
    // link, the "url" side file, and "expires" when given.
    fs::path add_entry(const std::string& name, std::uint32_t w, std::uint32_t h, std::chrono::system_clock::time_point mtime,
                       std::optional<std::string> link = std::nullopt, std::optional<std::string> expires = std::nullopt);

    // Starts the program with the arguments (a flag and maybe a path).
    void start(const std::vector<std::string>& args);
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // The exit status within the time, nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    // The newest UI log frame for which `pred` holds, waiting up to `timeout`; fails the test
    // (and returns an empty frame) when none comes.
    UiFrame wait_frame(const std::function<bool(const UiFrame&)>& pred, std::chrono::milliseconds timeout = 10s);
    UiFrame wait_item(std::string_view kind, std::string_view label, std::chrono::milliseconds timeout = 10s);
    // Every frame logged so far.
    std::vector<UiFrame> frames() const;

    // Pointer and keys through XTest, in screen coordinates.
    void move(float x, float y);
    void click(float x, float y, int button = 1, int repeat = 1);
    void click_item(const UiFrame& f, const UiItem& item);
    void hover_item(const UiFrame& f, const UiItem& item);
    void key(const std::string& keys);
    void wheel(int button, int clicks);

    // What the clipboard offers for the target, nothing when it cannot be read.
    std::optional<std::string> clipboard(const std::string& target = "UTF8_STRING");

    // Children the program started (VELTRANE_TEST_SPAWN_LOG), one line each.
    std::vector<std::string> spawned() const;
    // What the stand-in xdg-open was asked to open, one line each.
    std::vector<std::string> opened() const;

    // The geometry of the first mapped window with that name, waiting for it.
    struct Geometry {
        unsigned long id = 0;
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::optional<Geometry> wait_window(const std::string& name, std::chrono::milliseconds timeout = 10s);
    std::optional<Geometry> window_geometry(unsigned long id);
    std::optional<pid_t> window_pid(unsigned long id);

    // Waits until the condition holds, polling; false at the deadline.
    static bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s);

private:
    TempDir dir_;
    fs::path home_, history_, ui_log_, spawn_log_, open_log_, stubs_;
    std::optional<Child> child_;
};

// Runs a command; its standard output, or nothing when it cannot run or fails.
std::optional<std::string> run_out(const std::vector<std::string>& argv);

}  // namespace veltrane::testing
