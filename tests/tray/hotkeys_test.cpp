/*
 * Checks how register_hotkeys turns two configured key texts into registered keys, status lines,
 * log lines and a tooltip, and how config stamps and recording markers are read. Most registration
 * tests pass callbacks that keep the config, log and status path inside the harness, with a fake
 * service standing in for the system's. Two others leave the callbacks out and redirect HOME, so
 * the default paths are used inside a temporary folder. The tests that depend on which process is
 * alive fork a real child and wait for it at fixed points.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fixture/fixture_server.h"
#include "fixture/files.h"
#include "tray/tray_fakes.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;
using veltrane::testing::file_text;

namespace {

// Holds what one registration needs. It is separate from the gtest fixture so that a table-driven
// test can build a new one for each row.
struct RegistrationHarness {
    TempDir dir;
    Config config;
    FakeHotkeys service;
    std::vector<std::string> log;
    fs::path status = dir.path() / "Veltrane" / "hotkeys-status.txt";

    // The callbacks capture this, so they read config and status as they are at the time of the
    // call. A test can therefore change config first and then run. The service keeps its held keys
    // between calls, so a second run without the previous list meets the keys of the first.
    HotkeyRegistration run(std::optional<std::vector<HotkeyCombo>> previous = std::nullopt) {
        HotkeyFiles files;
        files.load_config = [this] { return Result<Config>(config); };
        files.status_path = [this] { return status; };
        files.log = [this](const std::string& line) { log.push_back(line); };
        return register_hotkeys(&service, std::move(previous), files);
    }
};
struct Registration : ::testing::Test, RegistrationHarness {};

TEST_F(Registration, OutcomesReachTheStatusFileTheLogAndTheTooltip) {
    // The log repeats the configured text, while the tooltip uses display names: Cmd becomes Super
    // and PrintScreen becomes PrtSc. A blank text, even one of spaces and tabs, gives no status
    // line and no log line. A key that fails is left out of the tooltip.
    struct Case {
        const char* what;
        std::string capture, alternate;
        bool capture_taken;
        std::string status;
        std::vector<std::string> log;
        std::string tooltip;
    };
    const std::string taken_word_text = "Ctrl+Shift+X";
    const Case cases[] = {
        {"both free", "Cmd+Shift+9", "Ctrl+Shift+X", false, "capture=ok\nalternate=ok\n",
         {"hotkey capture = Cmd+Shift+9: Ok(())", "hotkey alternate = Ctrl+Shift+X: Ok(())"},
         "Veltrane \u2014 Super+Shift+9 or Ctrl+Shift+X to take a screenshot"},
        {"capture held elsewhere", "Cmd+Shift+9", "Ctrl+Shift+X", true, "capture=taken\nalternate=ok\n",
         {"hotkey capture = Cmd+Shift+9: Err(HotKey already registered: x)",
          "hotkey alternate = Ctrl+Shift+X: Ok(())"},
         "Veltrane \u2014 Ctrl+Shift+X to take a screenshot"},
        {"alternate blank", "Cmd+Shift+9", " \t", false, "capture=ok\n", {"hotkey capture = Cmd+Shift+9: Ok(())"},
         "Veltrane \u2014 Super+Shift+9 to take a screenshot"},
        {"both blank", "", "", false, "", {}, "Veltrane \u2014 click this icon to take a screenshot"},
        {"print screen", "PrintScreen", "", false, "capture=ok\n", {"hotkey capture = PrintScreen: Ok(())"},
         "Veltrane \u2014 PrtSc to take a screenshot"},
        {"the same text twice", "Ctrl+Shift+X", "Ctrl+Shift+X", false, "capture=ok\nalternate=taken\n",
         {"hotkey capture = Ctrl+Shift+X: Ok(())", "hotkey alternate = Ctrl+Shift+X: Err(HotKey already registered: x)"},
         "Veltrane \u2014 Ctrl+Shift+X to take a screenshot"},
    };
    for (const auto& c : cases) {
        // A new harness per row keeps held keys and log lines from leaking: the second row reuses
        // Cmd+Shift+9, which the first row already holds.
        RegistrationHarness r;
        r.config.hotkeys = {c.capture, c.alternate};
        // The dereference needs a text that parses, so capture_taken may be set only on rows with
        // a valid capture.
        if (c.capture_taken) r.service.taken_elsewhere.push_back(parse_hotkey(c.capture)->id);
        const auto got = r.run();
        EXPECT_EQ(file_text(r.status), c.status) << c.what;
        EXPECT_EQ(r.log, c.log) << c.what;
        EXPECT_EQ(got.tooltip, c.tooltip) << c.what;
        // The returned list must match what the service holds, since a caller hands that list back
        // as previous on the next call.
        EXPECT_EQ(got.registered.size(), r.service.held.size()) << c.what;
    }
}

TEST_F(Registration, ABrokenTextIsReportedWithItsParseErrorAndControlCharactersEscaped) {
    // Words such as "already" inside the user's own text decide nothing.
    config.hotkeys = {"Cmd+Shift", "already\n+X"};
    const auto got = run();
    // The expected errors come from parse_hotkey itself, so rewording a message does not break
    // this test.
    const std::string capture_error = parse_hotkey("Cmd+Shift").error().message();
    // The message may quote the user's text. An unescaped newline there would split one status
    // entry into two lines.
    const std::string alternate_error = escape_controls(parse_hotkey("already\n+X").error().message());
    EXPECT_EQ(file_text(status), "capture=couldn't use it: " + capture_error + "\nalternate=couldn't use it: " +
                                     alternate_error + "\n");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "hotkey capture = Cmd+Shift: Err(" + capture_error + ")");
    EXPECT_EQ(log[1], "hotkey alternate = already\\u{a}+X: Err(" + alternate_error + ")");
    EXPECT_EQ(got.tooltip, "Veltrane \u2014 click this icon to take a screenshot");
    // Escaping works on code points, not bytes. C2 85 is the control character U+0085 and becomes
    // one escape, while C3 A9 is a printable letter and passes through whole.
    EXPECT_EQ(escape_controls("a\x1b\x7f\xc2\x85\xc3\xa9"), "a\\u{1b}\\u{7f}\\u{85}\xc3\xa9");
}

TEST_F(Registration, CallingAgainWithThePreviousListReRegistersTheSameKeys) {
    const auto first = run();
    // Handing over the first list lets its keys be released before they are claimed again. Without
    // it both would come back as taken, as the next-but-one test shows.
    const auto second = run(first.registered);
    EXPECT_EQ(file_text(status), "capture=ok\nalternate=ok\n");
    EXPECT_EQ(second.registered, first.registered);
}

TEST_F(Registration, WithoutAServiceNoFileIsTouched) {
    const auto got = register_hotkeys(nullptr, std::nullopt, {});
    EXPECT_EQ(got.tooltip, std::string(TOOLTIP_NO_SERVICE));
    EXPECT_TRUE(got.registered.empty());
    EXPECT_FALSE(fs::exists(status));
}

TEST_F(Registration, TheRealLogAppendsTimedLinesAndTheStatusFileIsReplaced) {
    // Both variables must be set before register_hotkeys runs with its default files. The config
    // path names no file, so the default shortcuts apply.
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv cfg("VELTRANE_CONFIG", (dir.path() / "missing.toml").string());
    const fs::path support = dir.path() / "Library/Application Support/Veltrane";
    fs::create_directories(support);
    {
        // The old text is 35 bytes and the first call's is 24, so a write that did not truncate
        // would leave "stale=line" behind.
        std::ofstream(support / "hotkeys-status.txt") << "capture=ok\nalternate=ok\nstale=line\n";
    }
    (void)register_hotkeys(&service, std::nullopt);
    (void)register_hotkeys(&service, std::nullopt);  // both taken now: held by this process
    EXPECT_EQ(file_text(support / "hotkeys-status.txt"), "capture=taken\nalternate=taken\n");
    std::istringstream lines(file_text(support / "tray.log"));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    // Two calls with two keys each make four lines, which shows that the second call appended.
    ASSERT_EQ(got.size(), 4u);
    // "2026-12-19 05:17:31 hotkey capture = Cmd+Shift+9: Ok(())"
    EXPECT_EQ(got[0].size(), 19 + std::string(" hotkey capture = Cmd+Shift+9: Ok(())").size()) << got[0];
    // The first 19 characters are the date, a space and the time, so index 4 is the first dash and
    // index 13 the first colon.
    EXPECT_EQ(got[0].substr(19), " hotkey capture = Cmd+Shift+9: Ok(())");
    EXPECT_EQ(got[0][4], '-');
    EXPECT_EQ(got[0][13], ':');
    EXPECT_EQ(got[3].substr(19), " hotkey alternate = Ctrl+Shift+X: Err(HotKey already registered: x)");
}

// A pipe, a device or a folder planted as "tray.log" or "hotkeys-status.txt" neither holds the tray
// at start nor takes the bytes; the shortcuts are still registered.
TEST_F(Registration, PlantedFilesInPlaceOfTheLogAndTheStatusAreLeftAlone) {
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv cfg("VELTRANE_CONFIG", (dir.path() / "missing.toml").string());
    const fs::path support = dir.path() / "Library/Application Support/Veltrane";
    for (const char* kind : HOSTILE_FILE_KINDS) {
        SCOPED_TRACE(kind);
        plant_hostile_file(support / "tray.log", kind);
        plant_hostile_file(support / "hotkeys-status.txt", kind);
        // A service reused from the previous kind would still hold both keys, and the count below
        // would be 0 instead of 2.
        FakeHotkeys fresh;
        HotkeyRegistration got;
        // Opening a pipe for writing normally blocks until a reader appears, hence the time limit.
        // It is an ASSERT because got means nothing if the call has not finished.
        ASSERT_TRUE(finishes_within(5s, [&] { got = register_hotkeys(&fresh, std::nullopt); }));
        EXPECT_EQ(got.registered.size(), 2u);
        if (std::string_view(kind) == "pipe") {
            // Still being a pipe shows that the path was not replaced by a regular file either.
            EXPECT_TRUE(fs::is_fifo(support / "tray.log"));
            EXPECT_TRUE(fs::is_fifo(support / "hotkeys-status.txt"));
        }
    }
}

// A second tray finds both shortcuts held by the first: it logs that, but the status file stays the
// first tray's until that one has gone.
TEST_F(Registration, ASecondTrayLeavesTheFirstOnesStatusFile) {
    // The child writes to written once its status file is in place. It then waits on go_on, which
    // the parent ends by closing its write end.
    int go_on[2], written[2];
    ASSERT_EQ(::pipe(go_on), 0);
    ASSERT_EQ(::pipe(written), 0);
    // A real second process is needed: a repeated call within one process does replace the status
    // file, as the earlier log test shows.
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::close(go_on[1]);
        FakeHotkeys own;
        (void)register_hotkeys(&own, std::nullopt, {[] { return Result<Config>(Config{}); }, [this] { return status; },
                                                    [](const std::string&) {}});
        (void)!::write(written[1], "w", 1);
        // This read returns at end of file, which needs the write end closed in both processes.
        // That is why the child closed its own copy first.
        char c;
        (void)!::read(go_on[0], &c, 1);
        ::_exit(0);
    }
    ::close(go_on[0]);
    char c;
    ASSERT_EQ(::read(written[0], &c, 1), 1);
    ASSERT_EQ(file_text(status), "capture=ok\nalternate=ok\n");
    // The two fakes live in separate processes and share nothing, so the child's keys are marked
    // as taken by hand.
    for (const char* text : {"Cmd+Shift+9", "Ctrl+Shift+X"}) service.taken_elsewhere.push_back(parse_hotkey(text)->id);
    const auto second = run();
    EXPECT_TRUE(second.registered.empty());
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(file_text(status), "capture=ok\nalternate=ok\n");
    // Once the first tray has gone, the file is this one's.
    ::close(go_on[1]);
    int wstatus = 0;
    // Waiting reaps the child, so its process id is really gone before the next run looks at the
    // status file.
    ASSERT_EQ(::waitpid(first, &wstatus, 0), first);
    (void)run();
    // The keys are still listed in taken_elsewhere, so the new owner of the file reports both as
    // taken.
    EXPECT_EQ(file_text(status), "capture=taken\nalternate=taken\n");
    ::close(written[0]);
    ::close(written[1]);
}

TEST(ConfigStamp, TwoSavesWithinTheSameInstantStillDiffer) {
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    std::ofstream(file) << "a = 1\n";
    // Access and modification time are both pinned to the same second and nanosecond, so the stamp
    // has to differ by something other than time.
    const timespec same[2] = {{1'700'000'000, 5}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), same, 0), 0);
    const auto first = config_stamp(file);
    // A save writes a new file beside it and renames it into place.
    std::ofstream(dir.path() / "config.toml.tmp") << "a = 22\n";
    fs::rename(dir.path() / "config.toml.tmp", file);
    // The replacement file arrives with its own modification time, so the time must be pinned
    // again after the rename.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), same, 0), 0);
    const auto second = config_stamp(file);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->mtime, second->mtime);
    // The two files differ in length, 6 bytes against 7, and are separate files on disk.
    EXPECT_NE(first, second);
    EXPECT_FALSE(config_stamp(dir.path() / "none"));
}

TEST(RecordingMarker, TheProcessItNamesDecidesWhetherItCounts) {
    TempDir dir;
    const fs::path marker = dir.path() / "recording-shortcut";
    EXPECT_FALSE(read_recording_marker(marker));
    std::ofstream(marker) << ::getpid();
    auto mine = read_recording_marker(marker);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->pid, ::getpid());
    EXPECT_TRUE(mine->process_alive);
    EXPECT_TRUE(marker_is_fresh(mine, std::chrono::system_clock::now()));

    // A process that ended (reaped, or a zombie nobody reaped) no longer records anything.
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing that the child copied from the test
    // process.
    if (child == 0) ::_exit(0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream st("/proc/" + std::to_string(child) + "/stat");
        std::string s((std::istreambuf_iterator<char>(st)), {});
        // In /proc stat the state letter follows the name in parentheses, so ") Z" means the child
        // has ended but is not reaped. If the file cannot be read, the loop just runs to its
        // deadline.
        if (s.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(1ms);
    }
    std::ofstream(marker, std::ios::trunc) << child;
    auto zombie = read_recording_marker(marker);
    ASSERT_TRUE(zombie);
    // A zombie still has a process table entry, so finding that the id exists is not enough to
    // call the process alive.
    EXPECT_FALSE(zombie->process_alive);
    ::waitpid(child, nullptr, 0);
    // The marker's content has not changed since the last read; this time the id belongs to a
    // reaped child.
    auto gone = read_recording_marker(marker);
    EXPECT_FALSE(gone->process_alive);
    EXPECT_FALSE(marker_is_fresh(gone, std::chrono::system_clock::now()));

    // Not a process id: the time alone decides.
    std::ofstream(marker, std::ios::trunc) << "recording";
    auto text = read_recording_marker(marker);
    EXPECT_FALSE(text->pid);
    // The marker was written a moment ago, so with no process id to check it counts as fresh.
    EXPECT_TRUE(marker_is_fresh(text, std::chrono::system_clock::now()));
}

}  // namespace
