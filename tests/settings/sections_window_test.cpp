// The Account, Claude Code and Updates sections of the settings window end to end: the service
// fixture, a stand-in `claude` through the login shell, update notes signed with the test key.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/config.h"
#include "service/service_fixture.h"
#include "update/update_install.h"
#include "update/update_note.h"
#include "update/update_support.h"
// Last: the driver brings in Xlib, whose macros (None) would break the headers above.
#include "settings/window_driver.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

using SectionsTest = WindowTest;

}  // namespace

// Follows a sign-in through the browser step to the stored token, then counts the account reads at
// the service.
TEST_F(SectionsTest, SignInStoresTheTokenAndReadsTheAccountOnce) {
    ServiceFixture fx;
    fx.set_poll(PollOutcome::Approved, 1);
    // The environment is fixed when a process starts, so it has to be filled in before start().
    d.env.push_back("VELTRANE_SERVER=" + fx.url());
    d.start();
    d.click("menu_row", "Sign in");
    ASSERT_TRUE(frame_has("Approve in your browser"));
    EXPECT_TRUE(frame_has("Check that the page shows the code ABCD-EFGH"));
    // The whole log is compared: the page was opened exactly once, at the address the fixture
    // hands out by default.
    EXPECT_EQ(file_text(d.tool_log("xdg-open")), DeviceStart{}.verify_url + "\n");
    ASSERT_TRUE(frame_has("Signed in as user@example.com"));
    EXPECT_TRUE(frame_has("Signed in as user@example.com."));
    EXPECT_EQ(stored().account.token, "tok-123");
    // The account read runs on after the sign-in shows. Counting before it ends could miss a
    // request.
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return !has_text(f, "Checking…"); }));
    EXPECT_EQ(fx.requests_to("/api/me").size(), 1u);
}

TEST_F(SectionsTest, CancelStoresNoToken) {
    ServiceFixture fx;
    // The service keeps answering that approval is pending, so the sign-in is still waiting when
    // Cancel is clicked.
    fx.set_poll(PollOutcome::Pending);
    d.env.push_back("VELTRANE_SERVER=" + fx.url());
    d.start();
    d.click("menu_row", "Sign in");
    ASSERT_TRUE(frame_has("Approve in your browser"));
    d.click("menu_row", "Cancel");
    ASSERT_TRUE(frame_has("Your Veltrane Cloud account"));
    EXPECT_EQ(stored().account.token, "");
    EXPECT_FALSE(d.last_frame().find("Sign in", "disabled"));  // a new sign-in can start at once
}

TEST_F(SectionsTest, SignOutClearsTheTokenAndTellsTheService) {
    ServiceFixture fx;
    d.env.push_back("VELTRANE_SERVER=" + fx.url());
    // Written from the test's own process before the window starts, so the window opens already
    // signed in.
    ASSERT_TRUE(save_account("", "tok-123", "user@example.com"));
    d.start();
    ASSERT_TRUE(frame_has("Signed in as user@example.com"));
    d.click("link_text", "Sign out");
    ASSERT_TRUE(frame_has("Signed out."));
    EXPECT_EQ(stored().account.token, "");
    // Waited for, since the window may say "Signed out." before the request has reached the
    // service.
    EXPECT_TRUE(wait_until([&] { return fx.sign_outs() == 1; }));
    EXPECT_TRUE(frame_has("Your Veltrane Cloud account"));
}

TEST_F(SectionsTest, ClaudeCodeStatusAndConnect) {
    // The status compares the path that claude reports with the veltrane-mcp of this build; equal
    // paths give "Connected".
    const std::string server = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-mcp";
    // The second argument is the subcommand after "mcp". Only get prints something; remove and add
    // just succeed and show up in the log.
    d.set_tool("claude", "if [ \"$2\" = get ]; then echo 'Command: " + server + "'; fi\nexit 0\n");
    d.start();
    ASSERT_TRUE(frame_has("● Connected"));
    d.click("menu_row", "Reconnect");
    ASSERT_TRUE(frame_has("Connected. Start a new Claude Code session to use Veltrane."));
    const std::string log = file_text(d.tool_log("claude"));
    // Looked up as one text, so the add must directly follow the remove, with the same user scope.
    EXPECT_NE(log.find("mcp remove veltrane --scope user\nmcp add --scope user veltrane -- " + server + "\n"),
              std::string::npos)
        << log;
}

TEST_F(SectionsTest, ClaudeCodeMissingOrElsewhere) {
    d.set_tool("claude", "if [ \"$2\" = get ]; then echo 'Command: /opt/other/veltrane-mcp'; fi\nexit 0\n");
    d.start();
    ASSERT_TRUE(frame_has("● Connected to another copy of Veltrane"));
    EXPECT_TRUE(frame_has("It points to /opt/other/veltrane-mcp. Reconnect to use this one."));
    EXPECT_TRUE(d.last_frame().find("Connect", "menu_row") != nullptr);
    // The first window has to be gone before the tool is removed; the second start then looks for
    // claude afresh.
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);

    fs::remove(d.bin() / "claude");
    d.start();
    ASSERT_TRUE(frame_has("Claude Code isn't installed on this computer"));
    EXPECT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Connect", "disabled") != nullptr; }));
}

namespace {

// A bundle tree holding a copy of the window runner, so the updater has something to swap.
fs::path runner_in_bundle(const fs::path& parent) {
    // Returns the bundle's root, which is also the path the relaunch log is expected to name;
    // callers add the path of the program inside it.
    const fs::path app = parent / "Veltrane.app";
    fs::create_directories(app / "Contents" / "MacOS");
    fs::copy_file(std::string(VELTRANE_BINARY_DIR) + "/bin/settings_runner", app / "Contents" / "MacOS" / "veltrane");
    // 0.1.7 is the version that offer("0.2.0") beats, offer("0.1.7") equals and
    // GoingBackToThePreviousBundle expects to be skipped.
    put_file(app / "Contents" / "Info.plist",
             "<plist><dict><key>CFBundleShortVersionString</key><string>0.1.7</string></dict></plist>\n");
    return app;
}

class UpdatesTest : public SectionsTest {
protected:
    ScriptedServer server;
    // The driver d belongs to the base class and is built first, so its home directory is known
    // here.
    fs::path relaunch_log = d.home() / "relaunch.log";
    void SetUp() override {
        d.env.push_back("VELTRANE_UPDATE_URL=" + server.url("/update.json"));
        d.env.push_back("VELTRANE_TEST_RELAUNCH_LOG=" + relaunch_log.string());
    }
    // Publishes an update. The archive is built once, because the note carries the SHA-256 and
    // size of exactly the bytes served; a second build could differ from them.
    void offer(const std::string& version) {
        const std::string zip = bundle_zip(version, "new build");
        server.set("/Veltrane.zip", {200, zip});
        server.set("/update.json",
                   {200, signed_note(release_body(version, server.url("/Veltrane.zip"), sha256_hex(zip), zip.size())),
                    "application/json"});
    }
};

}  // namespace

TEST_F(UpdatesTest, ACheckDownloadsANewerVersionAndRestartsIntoIt) {
    offer("0.2.0");
    // Started from inside a bundle, unlike d.start() in the other tests, because installing
    // replaces the bundle the program runs from.
    const fs::path app = runner_in_bundle(d.home() / "Apps");
    d.start_program(app / "Contents" / "MacOS" / "veltrane", "settings");
    ASSERT_TRUE(frame_has("New versions install when Veltrane restarts"));
    d.click("menu_row", "Check for updates");
    // The longer limit covers the download and the preparation of the new bundle, not just a
    // redraw.
    ASSERT_TRUE(frame_has("Version 0.2.0 is ready. Veltrane restarts in a second to install it.", 20s));
    // Read from disk by the test's process: the update is recorded there, with its unpacked path,
    // before the restart.
    const State state = load_update_state();
    EXPECT_EQ(state.ready_version, "0.2.0");
    EXPECT_TRUE(fs::exists(state.ready_path));

    d.click("menu_row", "Restart to update");
    ASSERT_EQ(d.wait_exit(), 0);  // the window closes itself
    // A single line: one relaunch, at the path the old bundle had.
    EXPECT_EQ(file_text(relaunch_log), app.string() + " reopen\n");
    // The replaced bundle is kept as the previous one, which is what "Go back" uses.
    EXPECT_TRUE(fs::exists(previous_app_path() / "Contents" / "MacOS" / "veltrane"));
}

// While a check runs (here: a server that takes the request and never answers), the spinner
// beside the button leaves the card's rows where they were.
TEST_F(SectionsTest, TheSpinnerOfARunningCheckKeepsTheRowsInPlace) {
    // Nothing ever calls accept: the kernel completes connections from the listen queue by itself,
    // so the client connects, sends its request and waits.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The port was left 0 at bind, so the system chose one. It is read back here, in network byte
    // order, hence the ntohs below.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    d.env.push_back("VELTRANE_UPDATE_URL=http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/update.json");
    d.start();
    auto row_y = [](const UiFrame& f) {
        const UiItem* i = f.find("Update automatically", "label");
        return i ? std::optional<float>(i->y) : std::nullopt;
    };
    // Taken before the click, with the row already laid out, as the reference for the comparison.
    const auto before = d.wait_frame([&](const UiFrame& f) { return row_y(f).has_value(); });
    ASSERT_TRUE(before);
    d.click("menu_row", "Check for updates");
    const auto checking = d.wait_frame([](const UiFrame& f) { return has_text(f, "Checking for updates…"); });
    ASSERT_TRUE(checking);
    // The click scrolled the card into view: compare with the row's place relative to the button.
    const UiItem* button = checking->find("Check for updates");
    // Both pointers lead into the frames held by before and checking, which live to the end of the
    // test.
    const UiItem* old_button = before->find("Check for updates");
    ASSERT_TRUE(button && old_button);
    // Scrolling moves both items alike: if the button goes from 500 to 300 and the row from 540 to
    // 340, the distance stays 40. A card that grew between them would change it.
    EXPECT_EQ(*row_y(*checking) - button->y, *row_y(*before) - old_button->y);
    ::close(listener);
}

TEST_F(UpdatesTest, NoNewerVersion) {
    // The same version as the running one: equal is not newer, so nothing may be downloaded and
    // marked ready.
    offer("0.1.7");
    d.start();
    d.click("menu_row", "Check for updates");
    ASSERT_TRUE(frame_has("You have the latest version."));
    EXPECT_EQ(load_update_state().ready_version, "");
}

TEST_F(UpdatesTest, GoingBackToThePreviousBundle) {
    // Puts an older bundle where an update would have left it; its version supplies the number in
    // the "Go back" row.
    make_bundle(previous_app_path().parent_path(), "0.1.6", "older");
    const fs::path app = runner_in_bundle(d.home() / "Apps");
    d.start_program(app / "Contents" / "MacOS" / "veltrane", "settings");
    ASSERT_TRUE(frame_has("Go back to 0.1.6"));
    d.click("menu_row", "Go back");
    ASSERT_EQ(d.wait_exit(), 0);
    EXPECT_EQ(file_text(relaunch_log), app.string() + " reopen\n");
    // The version being left is recorded, not the 0.1.6 returned to.
    EXPECT_EQ(load_update_state().skip, "0.1.7");
}
