/*
 * Runs the tool from inside a throwaway bundle and checks that `update` downloads a version,
 * `--install` puts it in place and `--go-back` trades it for the kept one. A test publishes a
 * version with offer() or lays down a previous bundle, runs the tool, then reads the bundles, the
 * saved state and the restart log. Download and install are separate runs, linked by the saved
 * state and the archive on disk.
 */
#include <gtest/gtest.h>

#include "base/version.h"
#include "cli/cli_runner.h"
#include "update/update_install.h"
#include "update/update_note.h"
#include "update/update_support.h"

namespace veltrane {
namespace {

using testing::CliSandbox;
using testing::run_cli;
using testing::ScriptedServer;

// An installed bundle (running version) with this tool inside, the update note served by a
// loopback server, and the restart recorded in a file instead of run.
struct UpdateCase : ::testing::Test {
    // Members are built in the order they are declared and later ones use earlier ones: `url` asks
    // `server` for its address, `relaunch` needs `relaunch_log`, and `cli` lies inside `app`.
    // Moving one up would use a member that isn't built yet.
    CliSandbox box;
    ScriptedServer server;
    testing::ScopedEnv url{"VELTRANE_UPDATE_URL", server.url("/update.json")};
    fs::path relaunch_log = box.home() / "relaunch.log";
    testing::ScopedEnv relaunch{"VELTRANE_TEST_RELAUNCH_LOG", relaunch_log.string()};
    fs::path app = testing::make_bundle(box.home() / "Applications", std::string(APP_VERSION), "current");
    fs::path cli = app / "Contents" / "MacOS" / "veltrane-cli";

    UpdateCase() { fs::copy_file(testing::cli_binary(), cli); }

    // The hash and the size come from the very bytes served, so the signed note agrees with the
    // download and a test needs to give just a version and an archive.
    void offer(const std::string& version, const std::string& archive) {
        server.set("/dl/Veltrane.zip", {200, archive});
        server.set("/update.json", {200,
                                    testing::signed_note(testing::release_body(
                                        version, server.url("/dl/Veltrane.zip"), testing::sha256_hex(archive),
                                        archive.size())),
                                    "application/json"});
    }
    // Starts the copy inside the bundle, since the tool works out which bundle to replace from
    // where it runs; GoBackOutsideABundle shows the other case.
    RunOutput run(const std::vector<std::string>& args) { return run_cli(args, cli.string()); }
    // Takes the first `<string>` after the version key; 8 is that tag's length. With the tag at
    // 100 and `0.2.0` inside, the closing tag is at 113, and 113 - 100 - 8 gives the 5 characters.
    static std::string plist_version(const fs::path& bundle) {
        const std::string text = testing::file_text(bundle / "Contents" / "Info.plist");
        const auto at = text.find("<string>", text.find("CFBundleShortVersionString"));
        return text.substr(at + 8, text.find("</string>", at) - at - 8);
    }
};

TEST_F(UpdateCase, LatestVersion) {
    // The offer equals the running version, the boundary at which nothing is newer.
    offer(std::string(APP_VERSION), testing::bundle_zip(std::string(APP_VERSION), "same"));
    auto r = run({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Veltrane {} is the latest version.\n", APP_VERSION));
}

TEST_F(UpdateCase, DownloadThenInstall) {
    // A version the user skipped is offered all the same.
    save_update_state(State{"", "", "0.2.0", 0});
    offer("0.2.0", testing::bundle_zip("0.2.0", "fresh"));
    auto check = run({"update"});
    ASSERT_EQ(check.status, 0) << check.err;
    const auto archive = fs::absolute(updates_dir() / "Veltrane.zip");
    EXPECT_EQ(check.out, "Downloading Veltrane 0.2.0…\nReady: " + archive.string() +
                             " (run `veltrane-cli update --install`)\n");

    auto install = run({"update", "--install"});
    EXPECT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, "Installing Veltrane 0.2.0…\n");
    EXPECT_EQ(plist_version(app), "0.2.0");
    EXPECT_EQ(testing::file_text(app / "Contents" / "MacOS" / "veltrane"), "fresh");
    // The bundle that was running is kept as the previous version, which is what `--go-back` needs
    // later.
    EXPECT_EQ(plist_version(previous_app_path()), APP_VERSION);
    EXPECT_EQ(testing::file_text(relaunch_log), app.string() + " reopen\n");
}

TEST_F(UpdateCase, GoBackSwapsTheBundles) {
    // The blanks around the version are deliberate: the message below shows it trimmed.
    testing::make_bundle(previous_app_path().parent_path(), "  0.1.6 ", "older");
    auto r = run({"update", "--go-back"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Going back to Veltrane 0.1.6…\n");
    EXPECT_EQ(testing::file_text(app / "Contents" / "MacOS" / "veltrane"), "older");
    EXPECT_EQ(plist_version(previous_app_path()), APP_VERSION);
    // The version just left is recorded as skipped.
    EXPECT_EQ(load_update_state().skip, APP_VERSION);
    EXPECT_EQ(testing::file_text(relaunch_log), app.string() + " reopen\n");
}

TEST_F(UpdateCase, NothingToInstallOrGoBackTo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"update", "--install"}, "error: no update downloaded; run `veltrane-cli update` first\n"},
        {{"update", "--go-back"}, "error: there's no previous version to go back to\n"},
    };
    // A kept bundle of the running version is no previous version.
    testing::make_bundle(previous_app_path().parent_path(), std::string(APP_VERSION), "same");
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Neither refusal may restart the app.
    EXPECT_FALSE(fs::exists(relaunch_log));
}

TEST_F(UpdateCase, GoBackOutsideABundle) {
    testing::make_bundle(previous_app_path().parent_path(), "0.1.6", "older");
    auto r = run_cli({"update", "--go-back"});  // the build's own binary, in no .app folder
    EXPECT_EQ(r.status, 1);
    // The previous version is found and announced before the missing bundle stops the run, so the
    // output has a line even though the status is 1.
    EXPECT_EQ(r.out, "Going back to Veltrane 0.1.6…\n");
    EXPECT_EQ(r.err, "error: Veltrane isn't running from Veltrane.app\n");
    EXPECT_EQ(load_update_state().skip, "");  // a failed going back leaves the state as it was
    EXPECT_FALSE(fs::exists(relaunch_log));
}

}  // namespace
}  // namespace veltrane
