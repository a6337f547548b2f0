// The welcome window end to end, through `veltrane --welcome` and its launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "autostart/autostart.h"
#include "config/config.h"
#include "service/service_fixture.h"
#include "settings/window_driver.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// Runs the real program with its spawns logged to a file, so a test can tell whether a capture was
// started and with which arguments.
class WelcomeWindowTest : public WindowTest {
protected:
    // Both paths are built from `d`, which belongs to the base class and so exists before these
    // initializers run.
    fs::path spawn_log = d.home() / "spawn.log";
    fs::path agent = d.home() / "Library" / "LaunchAgents" / "app.veltrane.Veltrane.plist";

    // The driver reads `env` only when it launches, so this has to be in place before a test
    // starts the program.
    void SetUp() override { d.env.push_back("VELTRANE_TEST_SPAWN_LOG=" + spawn_log.string()); }
    // Matches by executable path, which also catches windows of processes other than the one the
    // driver started.
    void TearDown() override { end_windows_of(std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane"); }
    // Takes the signed-out route, since "Skip for now" is offered on the second step only without
    // an account. The final wait makes sure the last step is drawn before the caller goes on.
    void to_last_step() {
        d.click("menu_row", "Continue");
        d.click("menu_row", "Skip for now");
        ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Take a screenshot", "menu_row") != nullptr; }));
    }
};

}  // namespace

TEST_F(WelcomeWindowTest, ClosingAtTheFirstStepMarksOnboardedAndCapturesNothing) {
    // Turned on beforehand so that the check at the end can tell "left alone" from "never set".
    ASSERT_TRUE(set_autostart(true));
    d.start_veltrane("--welcome");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        return f.find("Super", "keycap") && f.find("Shift", "keycap") && f.find("9", "keycap");
    }));
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(stored().onboarded);
    EXPECT_TRUE(fs::exists(agent));  // launch at login untouched
    EXPECT_EQ(file_text(spawn_log), "");
}

TEST_F(WelcomeWindowTest, FinishingWithOpenAtLoginOffRemovesTheLaunchEntries) {
    ASSERT_TRUE(set_autostart(true));
    d.start_veltrane("--welcome");
    to_last_step();
    d.click("toggle_switch", "Open at login");
    // A click returns once the input is sent, not once the window has reacted, so wait for the
    // switch to read "off" before closing.
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        const UiItem* t = f.find("Open at login", "toggle_switch");
        return t && t->text == "off";
    }));
    d.click("menu_row", "Close");
    ASSERT_EQ(d.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(agent));
    EXPECT_TRUE(stored().onboarded);
    EXPECT_EQ(file_text(spawn_log), "");
}

TEST_F(WelcomeWindowTest, TakeAScreenshotStartsACaptureAfterTheWindowHasGone) {
    d.start_veltrane("--welcome");
    to_last_step();
    d.click("menu_row", "Take a screenshot");
    ASSERT_TRUE(wait_until([&] { return !d.has_window(); }));
    // Timing starts when polling first notices the missing window, so the measured delay comes out
    // shorter than the real one. With a 250 ms wait, the 0.1 s lower bound tolerates noticing it
    // up to 150 ms late.
    const auto gone = std::chrono::steady_clock::now();
    // Comparing the whole log also proves that there was a single spawn. The 3 s limit is wider
    // than the upper bound below, so a slow start fails on its measured time.
    ASSERT_TRUE(wait_until([&] { return file_text(spawn_log) == "--capture\n"; }, 3s));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_GE(after, 0.1);  // the launcher waits 250 ms; the window's end is seen a little late
    EXPECT_LE(after, 1.0);
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(fs::exists(agent));  // the switch starts on
}

// Settings that could not be read are not written over by closing: the welcome shows next time.
TEST_F(WelcomeWindowTest, UnreadableSettingsAreLeftAlone) {
    // A key without a value; the window must still open and show a shortcut.
    const std::string broken = "[hotkeys]\ncapture = \n";
    put_file(d.config_file(), broken);
    d.start_veltrane("--welcome");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Super", "keycap") != nullptr; }));
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);
    // Compared in full, so even a rewrite with equivalent settings would fail.
    EXPECT_EQ(file_text(d.config_file()), broken);
    EXPECT_FALSE(fs::exists(d.config_file().string() + ".bad"));
}

TEST_F(WelcomeWindowTest, SigningInOnTheSecondStep) {
    // The service must be up first, because its address goes into the environment that the program
    // is launched with.
    ServiceFixture fx;
    d.env.push_back("VELTRANE_SERVER=" + fx.url());
    d.start_veltrane("--welcome");
    d.click("menu_row", "Continue");
    d.click("menu_row", "Sign in");
    // While sign-in is pending the button is logged under the kind "disabled" instead of
    // "menu_row".
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Sign in", "disabled") != nullptr; }));
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return has_text(f, "Signed in as user@example.com"); }));
    EXPECT_EQ(file_text(d.tool_log("xdg-open")), DeviceStart{}.verify_url + "\n");
    // Checked with the window still open: the token is stored on sign-in, not on closing.
    EXPECT_EQ(stored().account.token, "tok-123");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        return f.find("Back", "menu_row") != nullptr && f.find("Continue", "menu_row") != nullptr;
    }));
    d.click("menu_row", "Continue");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Take a screenshot", "menu_row") != nullptr; }));
}
