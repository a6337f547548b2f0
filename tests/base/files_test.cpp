// Whole-file reading with a cap, writing every byte, and the worker channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/channel.h"
#include "base/files.h"
#include "base/process.h"

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string t = (fs::temp_directory_path() / "files-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

TEST(Files, ReadFileCappedRefusesWhatCannotBeReadWhole) {
    TempFolder dir;
    std::ofstream(dir.path / "ten") << "0123456789";
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder");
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
        auto got = read_file_capped(dir.path / c.name, c.cap, "too big");
        const std::string text = got ? *got : "!" + got.error().full();
        EXPECT_EQ(text, c.expected) << c.name << " cap " << c.cap;
    }
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A replace writes only the file it names (through links to it, found from the link's own
// folder), keeps its permissions, and never writes through a link planted at a temporary name.
TEST(Files, ReplaceFileWritesTheNamedFileOnly) {
    TempFolder dir;
    const fs::path victim = dir.path / "victim";
    std::ofstream(victim) << "untouched";
    struct Case {
        const char* name;
        fs::path path;    // what is replaced
        fs::path holder;  // the file that then holds the bytes
        fs::path link;    // a link that must stay one
    };
    // A plain file, with a link where its first temporary file would go.
    const fs::path plain = dir.path / "plain.txt";
    const fs::path planted = dir.path / (".plain.txt." + std::to_string(::getpid()) + "-0.tmp");
    fs::create_symlink(victim, planted);
    // A relative link to a file in a sub-folder.
    const fs::path real = dir.path / "sub" / "real.txt";
    fs::create_directory(real.parent_path());
    fs::create_symlink("sub/real.txt", dir.path / "link.txt");
    const Case cases[] = {
        {"plain file, planted link", plain, plain, planted},
        {"relative link", dir.path / "link.txt", real, dir.path / "link.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.holder) << "old";
        fs::permissions(c.holder, fs::perms(0640));
        ASSERT_TRUE(replace_file(c.path, "new bytes"));
        EXPECT_EQ(contents(c.holder), "new bytes");
        EXPECT_FALSE(fs::is_symlink(c.holder));
        EXPECT_EQ(fs::status(c.holder).permissions(), fs::perms(0640));
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(contents(victim), "untouched");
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
