#include "viewer/window_driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "image/codec.h"
#include "fixture/files.h"

namespace veltrane::testing {

namespace {

// A last line without its newline is returned too, so a caller may see a line that is still being
// written.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

std::string program() { return (fs::path(VELTRANE_BINARY_DIR) / "bin" / "veltrane").string(); }

}  // namespace

ViewerDriver::ViewerDriver() {
    home_ = dir_.path() / "home";
    history_ = home_ / "Library" / "Application Support" / "Veltrane" / "history";
    spawn_log_ = dir_.path() / "spawn.log";
    open_log_ = dir_.path() / "open.log";
    stubs_ = dir_.path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(stubs_);
    // A stand-in opener that only notes what it was asked to open.
    const fs::path opener = stubs_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << open_log_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
}

ViewerDriver::~ViewerDriver() {
    if (::testing::Test::HasFailure()) {
        const auto lines = lines_of(file_text(log_path()));
        for (std::size_t i = lines.size() > 2 ? lines.size() - 2 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "ui log: %s\n", lines[i].c_str());
    }
    // Before the temporary folder goes.
    stop();
}

fs::path ViewerDriver::add_entry(const std::string& name, std::uint32_t w, std::uint32_t h,
                                 std::chrono::system_clock::time_point mtime, std::optional<std::string> link,
                                 std::optional<std::string> expires) {
    fs::create_directories(history_);
    Image img(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = 40;
        img.rgba[i + 1] = 120;
        img.rgba[i + 2] = 220;
        img.rgba[i + 3] = 255;
    }
    const fs::path png = history_ / (name + ".png");
    EXPECT_TRUE(write_png_file(img, png));
    fs::last_write_time(png, fs::file_time_type::clock::from_sys(
                                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime)));
    if (link) std::ofstream(history_ / (name + ".url"), std::ios::binary) << *link;
    if (expires) std::ofstream(history_ / (name + ".expires"), std::ios::binary) << *expires;
    return png;
}

void ViewerDriver::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.env = {"HOME=" + home_.string(),
             "VELTRANE_TEST_SPAWN_LOG=" + spawn_log_.string(),
             "VELTRANE_THEME=light",
             "PATH=" + stubs_.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    o.unset_env = {"VELTRANE_SERVER", "VELTRANE_CONFIG"};
    auto s = launch(argv, std::move(o), dir_.path());
    ASSERT_TRUE(s) << s.error().full();
}

UiFrame ViewerDriver::wait_frame(const std::function<bool(const UiFrame&)>& pred, std::chrono::milliseconds timeout) {
    UiFrame found;
    bool ok = eventually(
        [&] {
            const auto all = frames();
            for (auto it = all.rbegin(); it != all.rend(); ++it) {
                if (pred(*it)) {
                    found = *it;
                    return true;
                }
            }
            return false;
        },
        timeout);
    EXPECT_TRUE(ok) << "no such frame in the UI log";
    return found;
}

UiFrame ViewerDriver::wait_item(std::string_view kind, std::string_view label, std::chrono::milliseconds timeout) {
    const std::string k(kind), l(label);
    return wait_frame([&](const UiFrame& f) { return f.find(l, k) != nullptr; }, timeout);
}

std::vector<std::string> ViewerDriver::spawned() const { return lines_of(file_text(spawn_log_)); }
std::vector<std::string> ViewerDriver::opened() const { return lines_of(file_text(open_log_)); }

}  // namespace veltrane::testing
