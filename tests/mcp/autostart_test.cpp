/*
 * Switches starting at login on and off inside a temporary home folder and checks the files this
 * leaves there, then checks the generated texts by themselves. Both the macOS launch agent and the
 * XDG desktop entry are expected after one call. HOME is replaced before the first call, so the
 * state read back is the test's own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "autostart/autostart.h"
#include "fixture/fixture_server.h"
#include "fixture/files.h"

using namespace veltrane;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;
using veltrane::testing::file_text;

namespace {

TEST(Autostart, OnOffAndReadBack) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    EXPECT_FALSE(autostart_enabled());
    ASSERT_TRUE(set_autostart(true));
    EXPECT_TRUE(autostart_enabled());
    const auto agent = home.path() / "Library/LaunchAgents" / (std::string(BUNDLE_IDENTIFIER) + ".plist");
    const std::string program = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    EXPECT_EQ(file_text(agent), launch_agent_text(program));
    EXPECT_NE(file_text(home.path() / ".config/autostart/veltrane.desktop").find("Exec=\"" + program + "\"\n"),
              std::string::npos);
    ASSERT_TRUE(set_autostart(false));
    // Switching off what is already off succeeds too.
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(autostart_enabled());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/autostart/veltrane.desktop"));
}

TEST(Autostart, FileTexts) {
    EXPECT_EQ(launch_agent_text("/Apps/A&B <x>/veltrane"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "  <key>Label</key><string>app.veltrane.Veltrane</string>\n"
              "  <key>ProgramArguments</key><array><string>/Apps/A&amp;B &lt;x&gt;/veltrane</string></array>\n"
              "  <key>RunAtLoad</key><true/>\n"
              "  <key>ProcessType</key><string>Interactive</string>\n"
              "</dict>\n</plist>\n");
    // Two layers of escaping add up in the Exec line: the quote and the dollar sign each end up
    // behind two backslashes, one backslash becomes four, and the percent sign is doubled.
    auto entry = xdg_autostart_text("/o\"d$d/100%\\x/veltrane");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Exec=\"/o\\\\\"d\\\\$d/100%%\\\\\\\\x/veltrane\"\n"), std::string::npos) << *entry;
    // A path with a line feed gives no entry at all.
    EXPECT_FALSE(xdg_autostart_text("/a\nb"));
}

}  // namespace
