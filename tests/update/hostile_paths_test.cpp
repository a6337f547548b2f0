// Links planted in the updater's folder: a download, its state file and its lock write files of
// their own in place of the links, never into what the links point at.
#include <gtest/gtest.h>

#include <chrono>

#include "update/update_install.h"
#include "update/update_lock.h"
#include "update/update_support.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

TEST(UpdaterLinks, PlantedLinksAreReplacedNeverWrittenThrough) {
    TempHome home;
    ScriptedServer server;
    const std::string archive = bundle_zip("0.2.0", "new build");
    server.set("/dl/Veltrane.zip", {200, archive});
    Release release;
    release.version = "0.2.0";
    release.files["mac-app"] = {server.url("/dl/Veltrane.zip"), sha256_hex(archive), archive.size()};

    const fs::path dir = updates_dir();
    fs::create_directories(dir);
    const fs::path victim = home.path() / "victim";
    put_file(victim, "precious");
    fs::create_symlink(victim, dir / "Veltrane.part");
    fs::create_symlink(victim, dir / "state.json");
    const fs::path nowhere = home.path() / "made-by-the-lock";
    fs::create_symlink(nowhere, dir.parent_path() / "updates.lock");  // dangling

    UpdateSystem sys;
    sys.download_timeout = std::chrono::seconds(10);
    auto got = download_update(release, sys);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(file_text(victim), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_EQ(file_text(*got), archive);
    for (const auto& own : {dir / "state.json", *got, dir.parent_path() / "updates.lock"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own))) << own;
    EXPECT_EQ(load_update_state().ready_version, "0.2.0");
}

}  // namespace
