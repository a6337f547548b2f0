// The server against what a hostile user can leave in its way: a file-size limit that kills it
// while it writes a session image, pipes at the paths it writes, links planted at its own files,
// and a clock past 2262.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "image/codec.h"
#include "mcp/mcp_harness.h"
#include "fixture/files.h"

using namespace veltrane;
using namespace veltrane::testing;
using mcp::Json;
namespace fs = std::filesystem;
using veltrane::testing::file_text;

namespace {

// An image whose PNG is a few megabytes (noise does not compress).
fs::path noisy_png(const fs::path& dir) {
    Image image(1200, 900);
    std::mt19937 rng(7);
    for (auto& b : image.rgba) b = static_cast<std::uint8_t>(rng());
    const fs::path path = dir / "noise.png";
    EXPECT_TRUE(write_png_file(image, path));
    return path;
}

std::string call_line(int id, const std::string& name, const Json& arguments) {
    return tools_call(id, name, arguments).dump() + "\n";
}

// Runs the server's input with a deadline: a server stuck on a pipe fails the test instead of
// holding it (the pipes are opened once to let it go).
ServerRun run_with_deadline(const McpHarness& h, const std::string& input, const std::vector<fs::path>& pipes) {
    auto pending = std::async(std::launch::async, [&] { return h.run(input); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the server waited on a pipe";
        do {
            for (const auto& p : pipes) {
                ::close(::open(p.c_str(), O_RDONLY | O_NONBLOCK));
                ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
            }
        } while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    return pending.get();
}

// Killed (by its file-size limit) while it writes the PNG of a session image, the server leaves no
// cut PNG in its folder, and no hidden file either.
TEST(HostilePaths, KilledWhileStoringASessionImageLeavesNoCutFile) {
    McpHarness h;
    const fs::path png = noisy_png(h.home());
    fs::create_directories(h.session_dir());
    SpawnOptions options;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    options.env = {"HOME=" + h.home().string(), "VELTRANE_CONFIG=" + h.config().string()};
    auto run = run_capture({"/bin/sh", "-c", "ulimit -f 512; exec \"$0\"", VELTRANE_BINARY_DIR "/bin/veltrane-mcp"},
                           call_line(1, "open_image", Json{{"path", png.string()}}), options);
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_EQ(run->out, "");  // ended by SIGXFSZ before it could answer
    EXPECT_TRUE(fs::is_empty(h.session_dir())) << fs::directory_iterator(h.session_dir())->path();
}

TEST(HostilePaths, PipesAtWrittenPathsAreRefusedOrReplaced) {
    McpHarness h;
    h.env = {"VELTRANE_SERVER=http://127.0.0.1:9/"};
    const fs::path png = h.home() / "small.png";
    ASSERT_TRUE(write_png_file(Image(4, 3), png));
    const fs::path out = h.home() / "out.png";
    const fs::path entry = h.home() / ".config/autostart/veltrane.desktop";
    fs::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    const std::string input = call_line(1, "open_image", Json{{"path", png.string()}}) +
                              call_line(2, "save", Json{{"id", "s1"}, {"path", out.string()}}) +
                              call_line(3, "update_settings", Json{{"start_with_windows", true}}) +
                              R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n";
    ServerRun run = run_with_deadline(h, input, {out, entry});
    auto replies = run.replies();
    ASSERT_EQ(replies.size(), 4u) << run.err;
    EXPECT_EQ(result_text(replies[1]["result"]), "couldn't write " + out.string() + ": not a regular file");
    EXPECT_TRUE(replies[1]["result"]["isError"]);
    // The autostart entry is the server's own file: the pipe gives way to the entry.
    EXPECT_FALSE(replies[2]["result"]["isError"]) << result_text(replies[2]["result"]);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_NE(file_text(entry).find("[Desktop Entry]"), std::string::npos);
    EXPECT_EQ(replies[3]["id"], 4);
}

TEST(HostilePaths, LinksPlantedAtTheLaunchEntriesAreReplacedNotFollowed) {
    McpHarness h;
    const fs::path victim = h.home() / "victim.txt";
    std::ofstream(victim) << "precious";
    const fs::path entry = h.home() / ".config/autostart/veltrane.desktop";
    const fs::path agent = h.home() / "Library/LaunchAgents/app.veltrane.Veltrane.plist";
    for (const auto& link : {entry, agent}) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(victim, link);
    }
    auto results = h.call_tools({{"update_settings", Json{{"start_with_windows", true}}}});
    EXPECT_FALSE(results[0]["isError"]) << result_text(results[0]);
    EXPECT_EQ(file_text(victim), "precious");
    for (const auto& f : {entry, agent}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << f;
    }
}

// Past 2262-04-11 a nanosecond count of the clock wraps; the file names keep the real year.
TEST(HostilePaths, FileNamesAfter2262KeepTheirYear) {
    McpHarness h;
    const fs::path png = h.home() / "small.png";
    ASSERT_TRUE(write_png_file(Image(4, 3), png));
    const char* asan = std::getenv("ASAN_OPTIONS");
    h.env = {"LD_PRELOAD=" VELTRANE_FAKE_CLOCK, "FAKE_CLOCK_SECONDS=10413792000",  // 2300-01-01 00:00:00 UTC
             "TZ=UTC", std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
    auto results = h.call_tools({{"open_image", Json{{"path", png.string()}}}, {"save", Json{{"id", "s1"}}}});
    ASSERT_FALSE(results[0]["isError"]) << result_text(results[0]);
    ASSERT_FALSE(results[1]["isError"]) << result_text(results[1]);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(h.session_dir())) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("23000101-00000")) << names[0];
    const std::string saved = result_text(results[1]);
    EXPECT_TRUE(saved.starts_with("Saved: " + (h.home() / "Pictures/Veltrane/Screenshot_2300-01-01_00-00-0").string()))
        << saved;
}

}  // namespace
