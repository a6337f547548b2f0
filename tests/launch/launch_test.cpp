// Copies of the program, child handles, and the standby and delay protocols over real pipes.
//
// The test binary is its own child: started with one of the flags below (as spawn_self starts
// copies) it plays that window's part instead of running the tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launch/launch.h"
#include "base/files.h"
#include "fixture/fixture_server.h"
#include "fixture/wait.h"
#include "fixture/files.h"

using namespace veltrane;
namespace fs = std::filesystem;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;
using veltrane::testing::wait_until;
using veltrane::testing::file_text;

namespace {

// Written to standard output by a static object's destructor: must never appear after the
// listener ended the process.
struct Sentinel {
    ~Sentinel() {
        std::fputs("static destructor ran\n", stdout);
        std::fflush(stdout);
    }
};

std::string fd_target(int fd) {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? "closed" : p.string();
}

// The child's parts. Returns the exit status, or -1 when argv names none of them.
int child_main(int argc, char** argv) {
    const std::string flag = argc > 1 ? argv[1] : "";
    if (flag == "--standby") {
        static Sentinel sentinel;
        auto capture = std::make_shared<std::atomic<bool>>(false);
        start_standby_listener(capture, [capture] {
            std::fprintf(stdout, "woken, capture %d\n", capture->load() ? 1 : 0);
            std::fflush(stdout);
        });
        for (;;) ::pause();  // the main thread "draws" until the listener ends the process
    }
    if (flag == "--delay") {
        const char* out = std::getenv("PROBE_DELAY_OUTPUT");
        if (out) std::fputs(out, stdout);
        return 0;
    }
    if (flag == "--settings") {
        for (;;) ::pause();
    }
    if (flag == "--report" && argc > 2) {
        std::string comm;
        std::getline(std::ifstream("/proc/self/comm"), comm);
        std::ofstream(argv[2]) << "comm=" << comm << "\nfd0=" << fd_target(0) << "\nfd1=" << fd_target(1)
                               << "\nfd2=" << fd_target(2) << "\n";
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------

TEST(SpawnSelf, ChildRunsTheResolvedExecutableWithItsStreamsOnTheNullDevice) {
    TempDir dir;
    const fs::path report = dir.path() / "report.txt";
    const fs::path log = dir.path() / "spawn.log";
    ScopedEnv spawn_log("VELTRANE_TEST_SPAWN_LOG", log.string());
    spawn_self_with_flag("--report", report.string());
    ASSERT_TRUE(wait_until([&] { return file_text(report).find("fd2=") != std::string::npos; }));
    // By the resolved path, the process is named after the program, not "exe".
    const std::string name = self_executable()->filename().string().substr(0, 15);
    EXPECT_EQ(file_text(report), "comm=" + name + "\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n");
    EXPECT_EQ(file_text(log), "--report " + report.string() + "\n");
}

TEST(ChildHandles, KillIsSilentForAnEndedChildAndDoesNotReap) {
    auto child = spawn_self("--settings");
    ASSERT_TRUE(child);
    kill_child(*child);
    ASSERT_TRUE(wait_until([&] { return child->try_wait().has_value(); }));
    EXPECT_EQ(*child->try_wait(), 128 + SIGKILL);
    kill_child(*child);  // ended: nothing is sent, nothing fails
}

// ---------------------------------------------------------------------------------------------

TEST(StandbyProtocol, CaptureLines) {
    struct Case {
        const char* line;
        bool captures;
    } cases[] = {
        {"capture\n", true},         {"  capture \t\r\n", true}, {"capture", true},
        {"\xe3\x80\x80" "capture\n", true},  // U+3000 is White_Space
        {"Capture\n", false},        {"capture now\n", false},   {"capturex\n", false},
        {"\n", false},               {"cap ture\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_standby_capture_line(c.line), c.captures) << c.line;
}

struct StandbyRun {
    std::string output;
    int status = -1;
};

// Starts a standby child, writes `input` (then closes its input unless `keep_open`), collects
// what its listener reported.
StandbyRun run_standby(const std::string& input) {
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    auto child = spawn({self_executable()->string(), "--standby"}, o);
    EXPECT_TRUE(child);
    if (!child) return {};
    EXPECT_TRUE(child->write_stdin(input));
    child->close_stdin();
    StandbyRun run;
    run.output = read_all_fd(child->stdout_fd());
    run.status = child->wait();
    return run;
}

TEST(StandbyProtocol, ListenerWakesTheWindowAndEndsTheProcessAtTheEndOfItsInput) {
    struct Case {
        std::string input;
        int wakes;
    } cases[] = {
        {"", 0},
        {"capture\n", 1},
        {" capture \r\n", 1},
        {"Capture\ncapture now\n", 0},
        {"capture\ncapture\n", 2},          // the second only sets the flag again
        {"noise\ncapture", 1},              // a last line without a line feed counts
        {"\xff\xfe\ncapture\n", 0},         // not UTF-8: the process ends there
    };
    for (const auto& c : cases) {
        const StandbyRun run = run_standby(c.input);
        std::string expected;
        for (int i = 0; i < c.wakes; ++i) expected += "woken, capture 1\n";
        // Ended through _exit: status 0, no static destructor ran, the output was flushed.
        EXPECT_EQ(run.output, expected) << c.input;
        EXPECT_EQ(run.status, 0) << c.input;
    }
}

TEST(StandbyProtocol, SendingToAGoneOverlayIsSilent) {
    ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test binary
    auto standby = spawn_standby_overlay();
    ASSERT_TRUE(standby);
    kill_child(*standby);
    ASSERT_TRUE(wait_until([&] { return standby->try_wait().has_value(); }));
    // The tray replaces a gone overlay; the write itself fails quietly.
    EXPECT_FALSE(standby->write_stdin(STANDBY_CAPTURE_LINE));
    EXPECT_FALSE(standby->write_stdin(STANDBY_CAPTURE_LINE));
}

// ---------------------------------------------------------------------------------------------

struct DelayCase {
    std::string output;
    std::optional<std::uint64_t> seconds;
};

const DelayCase DELAY_CASES[] = {
    {"12\n", 12},
    {"0\n", 1},
    {"7200\n", 3600},
    {"+5\n", 5},
    {" 12 \r\n", 12},
    {"9", 9},                                   // no line feed at the end
    {"3\n4\n", 4},                              // the last one read
    {"4\nnope\n", 4},                           // a bad line is skipped
    {"18446744073709551615\n", 3600},           // the largest 64-bit number
    {"18446744073709551616\n", std::nullopt},   // above it
    {"-5\n", std::nullopt},
    {"5s\n", std::nullopt},
    {"\n", std::nullopt},
    {"+\n", std::nullopt},
    {"", std::nullopt},                         // cancelled: nothing printed
    {"\xff\n5\n", std::nullopt},                // reading stops at a line that is not UTF-8
};

TEST(DelayProtocol, ReaderTableOverAPipe) {
    for (const auto& c : DELAY_CASES) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ASSERT_TRUE(write_all_fd(p[1], c.output));
        ::close(p[1]);
        auto reply = std::make_shared<DelayReply>();
        read_delay_child_output(reply, p[0]);
        auto [seconds, done] = reply->take();
        EXPECT_EQ(seconds, c.seconds) << c.output;
        EXPECT_TRUE(done);
        EXPECT_EQ(reply->take().first, std::nullopt) << "taking empties the slot";
    }
    auto none = std::make_shared<DelayReply>();
    read_delay_child_output(none, -1);
    EXPECT_EQ(none->take(), (std::pair<std::optional<std::uint64_t>, bool>{std::nullopt, true}));
}

TEST(DelayProtocol, DelayWindowReplyReachesTheTray) {
    for (const auto& [output, seconds] : {std::pair<std::string, std::optional<std::uint64_t>>{"42\n", 42},
                                          {"", std::nullopt}}) {
        ScopedEnv env("PROBE_DELAY_OUTPUT", output);
        auto delay = start_delay_window();
        ASSERT_TRUE(delay);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(delay->reply->mutex);
            return delay->reply->done;
        }));
        EXPECT_EQ(delay->reply->take().first, seconds) << output;
        EXPECT_EQ(delay->child.wait(), 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = child_main(argc, argv); status >= 0) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
