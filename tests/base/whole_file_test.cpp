// Whole-file writes that a killed run cannot leave cut, pipes that never hold a writer, and
// links planted at the programs' own file names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>

#include "base/files.h"
#include "fixture/files.h"
#include "fixture/temp_dir.h"

using namespace veltrane;
namespace fs = std::filesystem;
using veltrane::testing::file_text;

namespace {

// A temporary folder that lists what it holds.
struct Folder : veltrane::testing::TempDir {
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(path())) out.insert(e.path().filename().string());
        return out;
    }
};

// Runs `write` in a child whose file-size limit kills it (SIGXFSZ) part way through a write, as a
// SIGKILL during a long write would; returns how the child ended.
int killed_while_writing(const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The name appears only with its whole content, and a killed writer leaves nothing behind: neither
// a cut file under the name nor a hidden temporary file.
TEST(WholeFile, KilledWriterLeavesTheOldFileOrNothing) {
    Folder dir;
    const std::string big(1 << 20, 'x');
    const fs::path out = dir.path() / "out.png";
    std::ofstream(out) << "old";
    int status = killed_while_writing([&] { (void)replace_file(out, big); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(file_text(out), "old");
    EXPECT_EQ(dir.names(), std::set<std::string>{"out.png"});

    status = killed_while_writing([&] {
        auto file = PendingFile::create(dir.path(), "new.png");
        if (!file) ::_exit(3);
        (void)file->write(std::span<const std::string_view>(std::vector<std::string_view>{big}));
        (void)file->link_new(dir.path() / "new.png");
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(dir.names(), std::set<std::string>{"out.png"});
}

TEST(WholeFile, LinkNewNeverReplacesAName) {
    Folder dir;
    std::ofstream(dir.path() / "taken.png") << "first";
    auto file = PendingFile::create(dir.path(), "taken.png");
    ASSERT_TRUE(file) << file.error().full();
    const std::string_view bytes = "second";
    ASSERT_TRUE(file->write(std::span<const std::string_view>(&bytes, 1)));
    EXPECT_EQ(file->link_new(dir.path() / "taken.png"), EEXIST);
    EXPECT_EQ(file->link_new(dir.path() / "taken-2.png"), 0);
    EXPECT_EQ(file_text(dir.path() / "taken.png"), "first");
    EXPECT_EQ(file_text(dir.path() / "taken-2.png"), "second");
    // A dangling link is a taken name too: nothing is created where it points.
    fs::create_symlink(dir.path() / "elsewhere.png", dir.path() / "link.png");
    {
        auto other = PendingFile::create(dir.path(), "link.png");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->link_new(dir.path() / "link.png"), EEXIST);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.png"));
    // An unnamed file that was never given a name leaves nothing.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"taken.png", "taken-2.png", "link.png"}));
}

// Hidden files of a writer that has ended (a fallback without unnamed files, killed) go with the
// next write in the folder; those of a live writer stay.
TEST(WholeFile, StalePendingFilesOfEndedWritersAreRemoved) {
    Folder dir;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = fmt::format(".out.png.{}-0.tmp", gone);
    const std::string live = fmt::format(".out.png.{}-0.tmp", ::getppid());
    for (const auto& n : {stale, live, std::string(".notes.tmp"), std::string("a.1-2.tmp")}) std::ofstream(dir.path() / n) << "x";
    ASSERT_TRUE(replace_file(dir.path() / "out.png", "new"));
    EXPECT_EQ(dir.names(), (std::set<std::string>{live, ".notes.tmp", "a.1-2.tmp", "out.png"}));
}

// A pipe at a path written with replace_file is refused at once, never opened; the programs'
// own files replace whatever stands at their name and never write through a link.
TEST(WholeFile, PipesAreRefusedAndOwnFilesReplaceLinks) {
    Folder dir;
    const fs::path pipe = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto writing = std::async(std::launch::async, [&] { return replace_file(pipe, "x"); });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
        FAIL() << "replace_file waited for a reader of the pipe";
    }
    auto refused = writing.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "couldn't write " + pipe.string() + ": not a regular file");

    const fs::path target = dir.path() / "target";
    std::ofstream(target) << "someone else's";
    fs::create_symlink(target, dir.path() / "state.json");
    ASSERT_TRUE(replace_own_file(dir.path() / "state.json", "{}"));
    EXPECT_EQ(file_text(target), "someone else's");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "state.json"));
    EXPECT_EQ(file_text(dir.path() / "state.json"), "{}");
    ASSERT_TRUE(replace_own_file(pipe, "y"));
    EXPECT_TRUE(fs::is_regular_file(pipe));

    // A user's own link keeps working with replace_file: the file it names is replaced.
    fs::create_symlink(target, dir.path() / "mine.png");
    ASSERT_TRUE(replace_file(dir.path() / "mine.png", "through"));
    EXPECT_EQ(file_text(target), "through");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "mine.png"));
}

TEST(WholeFile, LockFilesNeverGoThroughAPlantedLink) {
    Folder dir;
    const fs::path lock = dir.path() / "updates.lock";
    fs::create_symlink(dir.path() / "created-elsewhere", lock);  // dangling
    int fd = open_lock_file(lock);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_FALSE(fs::exists(dir.path() / "created-elsewhere"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    fd = open_lock_file(lock);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
}

}  // namespace
