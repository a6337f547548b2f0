#pragma once
// Drives a viewer window process end to end under the test's own X server: the kit's
// WindowDriver (UI log, XTest pointer and keys, window lookup by title, the clipboard) with a
// temporary HOME holding a history folder, a stand-in xdg-open and the spawn log.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/fixture_server.h"
#include "image/image.h"
#include "ui_kit/window_driver.h"

namespace veltrane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ViewerDriver : public WindowDriver {
public:
    ViewerDriver();
    ~ViewerDriver();

    const fs::path& home() const { return home_; }
    const fs::path& history() const { return history_; }

    // A PNG of that size in the history folder (solid colour), its modification time set; with a
    // link, the "url" side file, and "expires" when given.
    fs::path add_entry(const std::string& name, std::uint32_t w, std::uint32_t h, std::chrono::system_clock::time_point mtime,
                       std::optional<std::string> link = std::nullopt, std::optional<std::string> expires = std::nullopt);

    // Starts `veltrane` with the arguments (a flag and maybe a path) in that HOME.
    void start(const std::vector<std::string>& args);

    // The newest UI log frame for which `pred` holds (any frame logged so far, not only the
    // last), waiting up to `timeout`; fails the test (and returns an empty frame) when none comes.
    UiFrame wait_frame(const std::function<bool(const UiFrame&)>& pred, std::chrono::milliseconds timeout = 10s);
    UiFrame wait_item(std::string_view kind, std::string_view label, std::chrono::milliseconds timeout = 10s);

    // Children the program started (VELTRANE_TEST_SPAWN_LOG), one line each.
    std::vector<std::string> spawned() const;
    // What the stand-in xdg-open was asked to open, one line each.
    std::vector<std::string> opened() const;

private:
    TempDir dir_;
    fs::path home_, history_, spawn_log_, open_log_, stubs_;
};

}  // namespace veltrane::testing
