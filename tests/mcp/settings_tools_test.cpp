// "get_settings" and "update_settings" against a settings file in a temporary HOME.
#include <gtest/gtest.h>

#include <fstream>

#include "config/config.h"
#include "service/connection.h"
#include "mcp/mcp_harness.h"
#include "fixture/files.h"

using namespace veltrane;
using namespace veltrane::testing;
using mcp::Json;
using veltrane::testing::put_file;

namespace {

// Reads the harness's settings file inside the test process by pointing VELTRANE_CONFIG at it. A
// load failure throws, so a broken file can't pass for default settings.
Config stored(const McpHarness& h) {
    ScopedEnv env("VELTRANE_CONFIG", h.config().string());
    auto c = load_config();
    if (!c) throw std::runtime_error(c.error().full());
    return *c;
}

TEST(GetSettings, DefaultsAreWrittenThenShown) {
    McpHarness h;
    // The trailing slash is deliberate: the reply below shows the server address without it.
    h.env = {"VELTRANE_SERVER=http://127.0.0.1:9/"};
    auto results = h.call_tools({{"get_settings", Json::object()}});
    EXPECT_FALSE(results[0]["isError"]);
    // Asking for the settings is enough to create the file; no update came before.
    EXPECT_TRUE(std::filesystem::exists(h.config()));
    EXPECT_EQ(result_text(results[0]),
              "{\n"
              "  \"account\": {\n"
              "    \"email\": \"\",\n"
              "    \"server\": \"http://127.0.0.1:9\",\n"
              "    \"signed_in\": false\n"
              "  },\n"
              "  \"after_upload\": {\n"
              "    \"also_save\": false,\n"
              "    \"copy_link\": true,\n"
              "    \"open_in_browser\": false\n"
              "  },\n"
              "  \"save_folder\": \"" + (h.home() / "Pictures/Veltrane").string() + "\",\n"
              "  \"settings_file\": \"" + h.config().string() + "\",\n"
              "  \"shortcuts\": {\n"
              "    \"alternate\": \"Ctrl+Shift+X\",\n"
              "    \"capture\": \"Cmd+Shift+9\"\n"
              "  },\n"
              "  \"start_with_windows\": false\n"
              "}");
}

TEST(GetSettings, TokenIsNeverShown) {
    McpHarness h;
    // The second token is only blanks and must count as signed out, while the e-mail address is
    // shown in both cases.
    for (const std::string& token : {std::string("tok-SECRET-123"), std::string("   ")}) {
        Config c;
        c.account.token = token;
        c.account.email = "ada@example.com";
        {
            // The inner block keeps the override to the save alone; the server below is started
            // after it has ended.
            ScopedEnv env("VELTRANE_CONFIG", h.config().string());
            ASSERT_TRUE(save_config(c));
        }
        auto text = result_text(h.call_tools({{"get_settings", nullptr}})[0]);
        EXPECT_EQ(text.find("SECRET"), std::string::npos);
        EXPECT_NE(text.find("\"email\": \"ada@example.com\""), std::string::npos);
        EXPECT_NE(text.find(token == "   " ? "\"signed_in\": false" : "\"signed_in\": true"), std::string::npos);
    }
}

TEST(GetSettings, UnreadableFileIsAnError) {
    McpHarness h;
    // A string where a boolean belongs makes the whole file unreadable, rather than falling back
    // to the default for that one setting.
    put_file(h.config(), "[upload]\ncopy_link = \"yes\"\n");
    // The argument is a valid change, so update_settings can fail only because of the file it has
    // to read first.
    for (const char* tool : {"get_settings", "update_settings"}) {
        auto r = h.call_tools({{tool, Json{{"copy_link", false}}}})[0];
        EXPECT_TRUE(r["isError"]);
        EXPECT_TRUE(result_text(r).starts_with("couldn't read " + h.config().string())) << result_text(r);
    }
}

TEST(UpdateSettings, ChangesInTableOrderWithNormalisedShortcuts) {
    McpHarness h;
    // The request lists the settings in another order than the reply, and its unknown key is
    // passed over without an error.
    auto r = h.call_tools({{"update_settings", Json::parse(R"({"save_folder":"","copy_link":false,
        "capture_shortcut":"cmd+shift+8","alternate_shortcut":"  ctrl + alt + f5 ","also_save":true,
        "open_in_browser":false,"start_with_windows":false,"unknown":1})")}})[0];
    EXPECT_FALSE(r["isError"]) << result_text(r);
    // Shortcuts come back in one spelling: "cmd+shift+8" becomes "Shift+Cmd+8", with the modifiers
    // reordered, and "  ctrl + alt + f5 " loses its blanks. The empty save_folder counts as a
    // given value and is listed.
    EXPECT_EQ(result_text(r),
              "Updated (the tray applies new shortcuts within a second):\n"
              "capture_shortcut = Shift+Cmd+8\n"
              "alternate_shortcut = Ctrl+Alt+F5\n"
              "copy_link = false\n"
              "open_in_browser = false\n"
              "also_save = true\n"
              "save_folder = \n"
              "start_with_windows = false");
    // Read back from disk, since the reply alone doesn't prove that anything was saved.
    Config c = stored(h);
    EXPECT_EQ(c.hotkeys.capture, "Shift+Cmd+8");
    EXPECT_EQ(c.hotkeys.alternate, "Ctrl+Alt+F5");
    EXPECT_FALSE(c.upload.copy_link);
    EXPECT_TRUE(c.upload.also_save);

    // An empty shortcut is a change, not a missing argument: it clears the stored value. This
    // second run works on the file the first one left.
    r = h.call_tools({{"update_settings", Json{{"alternate_shortcut", ""}}}})[0];
    EXPECT_EQ(result_text(r), "Updated (the tray applies new shortcuts within a second):\nalternate_shortcut = ");
    EXPECT_EQ(stored(h).hotkeys.alternate, "");
}

TEST(UpdateSettings, RefusalsChangeNothing) {
    McpHarness h;
    const std::string nothing = "nothing to change — pass at least one setting";
    // Three ways to pass nothing usable: no keys, a string for a boolean next to a key in the
    // wrong letter case, and arguments that are no object. A value of the wrong type is ignored,
    // not reported by name.
    for (const char* args : {"{}", R"({"copy_link":"true","Copy_link":true})", "[1]"}) {
        auto r = h.call_tools({{"update_settings", Json::parse(args)}})[0];
        EXPECT_TRUE(r["isError"]);
        EXPECT_EQ(result_text(r), nothing) << args;
    }
    // A bad shortcut is checked before launch at login is touched, and nothing is saved.
    auto r = h.call_tools({{"update_settings", Json::parse(R"({"capture_shortcut":"Ctrl+Shift+S",
        "alternate_shortcut":"ctrl+shift","copy_link":false,"start_with_windows":true})")}})[0];
    EXPECT_TRUE(r["isError"]);
    // The message quotes the normalised form, "Ctrl+Shift", not the text that was passed.
    EXPECT_EQ(result_text(r), "\"Ctrl+Shift\" has no key, only modifiers");
    // The update is all or nothing: the valid capture shortcut and copy_link from the same call
    // must not reach the file either.
    EXPECT_EQ(stored(h), Config{});
    EXPECT_FALSE(std::filesystem::exists(h.home() / "Library/LaunchAgents"));
}

TEST(UpdateSettings, LaunchAtLoginNamesTheMenuBarProgram) {
    McpHarness h;
    // Both calls go in one list, so get_settings must already see what the update before it
    // changed.
    auto r = h.call_tools({{"update_settings", Json{{"start_with_windows", true}}}, {"get_settings", nullptr}});
    EXPECT_EQ(result_text(r[0]), "Updated (the tray applies new shortcuts within a second):\nstart_with_windows = true");
    EXPECT_NE(result_text(r[1]).find("\"start_with_windows\": true"), std::string::npos);
    std::ifstream plist(h.home() / "Library/LaunchAgents/app.veltrane.Veltrane.plist");
    // The empty braces make the end-of-stream iterator. If the file is missing the text is empty,
    // and the search below fails.
    std::string text((std::istreambuf_iterator<char>(plist)), {});
    // The macro has to be a string literal, as it is joined to its neighbours at compile time. The
    // entry must start the veltrane program, not the server that wrote it.
    EXPECT_NE(text.find("<string>" VELTRANE_BINARY_DIR "/bin/veltrane</string>"), std::string::npos) << text;
}

}  // namespace
