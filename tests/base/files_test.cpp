// Whole-file reading with a cap, writing every byte, and the worker channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/files.h"
#include "base/process.h"
#include "fixture/files.h"
#include "fixture/temp_dir.h"

using namespace veltrane;
namespace fs = std::filesystem;
using veltrane::testing::file_text;
using veltrane::testing::TempDir;

namespace {

TEST(Files, ReadFileCappedRefusesWhatCannotBeReadWhole) {
    TempDir dir;
    std::ofstream(dir.path() / "ten") << "0123456789";
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* name;
        std::uint64_t cap;
        const char* expected;  // the bytes, or the error when prefixed with "!"
    } cases[] = {
        {"ten", 10, "0123456789"},
        {"ten", 9, "!too big"},
        {"pipe", 100, "!not a regular file"},  // never waits for a writer
        {"folder", 100, "!Is a directory (os error 21)"},
        {"missing", 100, "!No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto got = read_file_capped(dir.path() / c.name, c.cap, "too big");
        const std::string text = got ? *got : "!" + got.error().full();
        EXPECT_EQ(text, c.expected) << c.name << " cap " << c.cap;
    }
}

// A replace writes only the file it names (through links to it, found from the link's own
// folder), keeps its permissions, and never writes through a link planted at a temporary name.
TEST(Files, ReplaceFileWritesTheNamedFileOnly) {
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "untouched";
    struct Case {
        const char* name;
        fs::path path;    // what is replaced
        fs::path holder;  // the file that then holds the bytes
        fs::path link;    // a link that must stay one
    };
    // A plain file, with a link where its first temporary file would go.
    const fs::path plain = dir.path() / "plain.txt";
    const fs::path planted = dir.path() / (".plain.txt." + std::to_string(::getpid()) + "-0.tmp");
    fs::create_symlink(victim, planted);
    // A relative link to a file in a sub-folder.
    const fs::path real = dir.path() / "sub" / "real.txt";
    fs::create_directory(real.parent_path());
    fs::create_symlink("sub/real.txt", dir.path() / "link.txt");
    const Case cases[] = {
        {"plain file, planted link", plain, plain, planted},
        {"relative link", dir.path() / "link.txt", real, dir.path() / "link.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.holder) << "old";
        fs::permissions(c.holder, fs::perms(0640));
        ASSERT_TRUE(replace_file(c.path, "new bytes"));
        EXPECT_EQ(file_text(c.holder), "new bytes");
        EXPECT_FALSE(fs::is_symlink(c.holder));
        EXPECT_EQ(fs::status(c.holder).permissions(), fs::perms(0640));
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(file_text(victim), "untouched");
    }
}

TEST(Files, ReadFdCappedStopsAnEndlessStream) {
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto got = read_fd_capped(fd, 1 << 20);
    ::close(fd);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full(), "the file is too large");
}

TEST(Files, WriteAllFdWritesBeyondThePipeBufferAndReportsAGoneReader) {
    ignore_sigpipe();
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string big(1 << 20, 'x');  // far above the pipe's 64 KiB
    std::string read_back;
    std::thread reader([&] {
        auto all = read_fd_capped(p[0], 2 << 20);
        if (all) read_back = *all;
    });
    EXPECT_TRUE(write_all_fd(p[1], big));
    ::close(p[1]);
    reader.join();
    EXPECT_EQ(read_back.size(), big.size());
    ::close(p[0]);

    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    auto gone = write_all_fd(p[1], "x");
    ::close(p[1]);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full(), "Broken pipe (os error 32)");
}

// The program's own files: a pipe, a device or a folder planted in their place is never opened for
// writing (the open of a pipe would wait for a reader, a device would take the bytes); a link to a
// regular file is written through.
TEST(Files, RegularFileWritersLeaveWhatIsNotARegularFileAlone) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink("/dev/null", dir.path() / "device");
    fs::create_symlink(dir.path() / "pipe", dir.path() / "to-pipe");
    std::ofstream(dir.path() / "real") << "old\n";
    fs::create_symlink("real", dir.path() / "to-real");
    struct Case {
        const char* name;
        bool written;
    } cases[] = {{"pipe", false}, {"folder", false}, {"device", false}, {"to-pipe", false},
                 {"to-real", true}, {"new", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        const auto replaced = replace_regular_file(path, "line\n");
        const auto appended = append_regular_file(path, "more\n");
        EXPECT_EQ(bool(replaced), c.written);
        EXPECT_EQ(bool(appended), c.written);
        if (!c.written) {
            EXPECT_EQ(replaced.error().full(), "couldn't write " + path.string() + ": not a regular file");
            EXPECT_EQ(appended.error().full(), "couldn't append to " + path.string() + ": not a regular file");
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "to-real"));
    EXPECT_EQ(read_file_capped(dir.path() / "real", 100).value_or("?"), "line\nmore\n");
    EXPECT_EQ(read_file_capped(dir.path() / "new", 100).value_or("?"), "line\nmore\n");
    EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    // Nothing is left beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 7u);
}

// A polled side file is read again only when its stamp changes, and what is no regular file
// (a pipe, a device, a folder) or is above the cap is never read.
TEST(Files, PolledFileReadsOnlyWhenTheStampChanges) {
    TempDir dir;
    const fs::path path = dir.path() / "side";
    PolledFile file(path, 64);
    EXPECT_EQ(file.read(), std::nullopt);
    ASSERT_TRUE(replace_regular_file(path, "one"));
    EXPECT_EQ(file.read(), "one");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file.read(), "one");
    EXPECT_EQ(file.reads(), 1u);
    ASSERT_TRUE(replace_regular_file(path, "two"));  // a new file renamed over it
    EXPECT_EQ(file.read(), "two");
    EXPECT_EQ(file.reads(), 2u);
    ASSERT_TRUE(append_regular_file(path, "!"));  // the same file grown
    EXPECT_EQ(file.read(), "two!");
    EXPECT_EQ(file.reads(), 3u);
    ASSERT_TRUE(replace_regular_file(path, std::string(65, 'x')));
    EXPECT_EQ(file.read(), std::nullopt);
    fs::remove(path);
    EXPECT_EQ(file.read(), std::nullopt);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(file.read(), std::nullopt);
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
    EXPECT_EQ(file.read(), std::nullopt);
    EXPECT_EQ(file.reads(), 3u);
}

// A process that must end at once waits for the write under way on another thread, so the file
// is whole; writes that would start later never do.
TEST(Files, ExitBetweenWritesWaitsForTheWriteUnderWay) {
    TempDir dir;
    const fs::path file = dir.path() / "whole";
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::thread([&] {
            FileWriteScope scope;
            const std::string big(8 << 20, 'x');
            (void)!::write(started[1], "s", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow disk
            (void)replace_regular_file(file, big);
        }).detach();
        char c;
        (void)!::read(started[0], &c, 1);
        exit_between_writes(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(fs::file_size(file), std::uintmax_t(8 << 20));
    ::close(started[0]);
    ::close(started[1]);
}

TEST(Channel, WakesOnEverySendAndWhenTheLastSenderGoes) {
    std::atomic<int> wakes{0};
    auto [tx, rx] = make_channel<int>([&] { ++wakes; });
    {
        auto second = tx;  // a copy is one more sender
        EXPECT_TRUE(second.send(1));
        std::thread([s = std::move(second)] { EXPECT_TRUE(s.send(2)); }).join();
    }
    EXPECT_EQ(wakes, 2);  // two sends; a sender remains, so no wake for the copy's end
    EXPECT_FALSE(rx.senders_gone());
    { auto last = std::move(tx); }
    EXPECT_EQ(wakes, 3);
    // Messages sent before the senders went are still taken; only then is the channel over.
    EXPECT_FALSE(rx.senders_gone());
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.senders_gone());
}

TEST(Channel, SendAfterTheReceiverHasGoneFailsWithoutWaking) {
    int wakes = 0;
    auto [tx, rx] = make_channel<std::string>([&] { ++wakes; });
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("late"));
    EXPECT_EQ(wakes, 0);
}

}  // namespace
