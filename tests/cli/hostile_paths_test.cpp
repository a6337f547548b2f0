// The tool against pipes at the paths it reads and writes, and a clock past 2262.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <future>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/cli_runner.h"
#include "update/update_note.h"
#include "update/update_support.h"

namespace veltrane {
namespace {

using testing::CliSandbox;
using testing::run_cli;

// `upload` and `export-icon` refuse a named pipe at once instead of waiting for its other end.
TEST(HostilePaths, PipesAreRefusedWithoutWaiting) {
    CliSandbox box;
    const auto pipe = box.home() / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"upload", pipe.string()}, "error: couldn't read " + pipe.string() + ": not a regular file\n"},
        {{"export-icon", "64", pipe.string()}, "error: couldn't write " + pipe.string() + ": not a regular file\n"},
    };
    for (const auto& c : cases) {
        auto pending = std::async(std::launch::async, [&] { return run_cli(c.args); });
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.args[0] << " waited on the pipe";
            do {
                ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
                ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            } while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        }
        auto run = pending.get();
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, c.err);
    }
}

// The time of the last check is stored in seconds, also after 2262 (where a nanosecond count wraps).
TEST(HostilePaths, TheLastCheckAfter2262IsStoredAsItIs) {
    CliSandbox box;
    testing::ScriptedServer server;
    server.set("/update.json", {404, ""});
    const char* asan = std::getenv("ASAN_OPTIONS");
    auto run = run_cli({"update"}, testing::cli_binary(),
                       {"HOME=" + box.home().string(), "VELTRANE_UPDATE_URL=" + server.url("/update.json"),
                        "LD_PRELOAD=" VELTRANE_FAKE_CLOCK, "FAKE_CLOCK_SECONDS=10413792000",
                        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                            "verify_asan_link_order=0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto state = nlohmann::json::parse(
        testing::file_text(box.home() / "Library/Application Support/Veltrane/updates/state.json"));
    const std::uint64_t checked = state.at("checked");
    EXPECT_GE(checked, 10413792000u);
    EXPECT_LT(checked, 10413792000u + 600);
}

}  // namespace
}  // namespace veltrane
