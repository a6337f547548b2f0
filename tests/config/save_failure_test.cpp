// A save that cannot write leaves no temporary file behind, and the save lock never goes
// through a link planted at its name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "config/config.h"
#include "fixture/fixture_server.h"

using namespace veltrane;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;

namespace {

TEST(ConfigSaveFailure, AFullDiskLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    ScopedEnv env("VELTRANE_CONFIG", file.string());
    // A file-size limit of 0 makes every write fail as a full disk does (EFBIG instead of ENOSPC).
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::_exit(save_config(Config{}) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(config_temp_path(file))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST(ConfigSaveFailure, ADanglingLinkAtTheLockCreatesNothingWhereItPoints) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    ScopedEnv env("VELTRANE_CONFIG", file.string());
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_symlink(elsewhere, tmp.path() / "config.toml.lock");
    auto saved = save_config(Config{});
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp.path() / "config.toml.lock")));
}

}  // namespace
