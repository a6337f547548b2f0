/*
 * Checks how the GNOME Print key is handed to Veltrane, on three levels: edits of gsettings list
 * texts, the whole set-up against an in-memory store, and the process call against a shell script.
 * The set-up takes its runner as an argument, so FakeGsettings can answer it and keep both the
 * stored values and the calls for the assertions. The process test instead points PATH at a
 * temporary directory, first empty and then holding the script. No test needs a GNOME session.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include "fixture/fixture_server.h"
#include "settings/prtsc.h"

using namespace veltrane;
using namespace veltrane::settings;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;

namespace {

// A stand-in gsettings on PATH: `body` is its shell script after the #! line.
void install_tool(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// An in-memory gsettings: keys by "schema key", every call recorded.
struct FakeGsettings {
    std::map<std::string, std::string> values;
    std::vector<std::vector<std::string>> calls;
    // Compared with the bare key name, not with "schema key"; a get of the same key is unaffected.
    std::string fail_on;  // a key whose set fails
    // The returned function holds a pointer to this object, so the fake must outlive every runner
    // made from it.
    GsettingsRunner runner() {
        return [this](const std::vector<std::string>& a) -> Result<std::string> {
            // Recorded before the outcome is known, so failed calls count too; SetUpFailuresStopIt
            // relies on that.
            calls.push_back(a);
            const std::string key = a.at(1) + " " + a.at(2);
            if (a[0] == "get") {
                auto it = values.find(key);
                if (it == values.end()) return fail("No such key");
                return it->second;
            }
            if (a.at(2) == fail_on) return fail("denied");
            values[key] = a.at(3);
            return std::string();
        };
    }
};

const std::string LIST_KEY = std::string(MEDIA_KEYS_SCHEMA) + " custom-keybindings";
const std::string SHOT_KEY = std::string(SHELL_KEYS_SCHEMA) + " show-screenshot-ui";
// The schema and the entry's path joined by a colon, as gsettings addresses a relocatable schema.
// Tests append a space and the key name to get the fake's map key.
const std::string ENTRY = fmt::format("{}.custom-keybinding:{}", MEDIA_KEYS_SCHEMA, ENTRY_PATH);

}  // namespace

TEST(PrintKey, ListsGainTheEntryOnce) {
    const std::string quoted = fmt::format("'{}'", ENTRY_PATH);
    // "@as []" is the GVariant text of an empty string array: without an element the type has to
    // be spelled out, and with one it can go.
    EXPECT_EQ(list_with_entry("@as []"), "[" + quoted + "]");
    EXPECT_EQ(list_with_entry("['/a/', '/b/']"), "['/a/', '/b/', " + quoted + "]");
    // nullopt means the list already holds the entry and needs no write.
    EXPECT_EQ(list_with_entry("[" + quoted + "]"), std::nullopt);
}

TEST(PrintKey, OnlyPrintLeavesTheScreenshotBindings) {
    // Removing the last binding has to give the typed empty form again, not a bare "[]".
    EXPECT_EQ(screenshot_bindings_without_print("['Print']"), "@as []");
    EXPECT_EQ(screenshot_bindings_without_print("['Print', '<Super>s']"), "['<Super>s']");
    // The whole accelerator is compared: one that merely contains Print stays.
    EXPECT_EQ(screenshot_bindings_without_print("['<Shift>Print']"), std::nullopt);
    EXPECT_EQ(screenshot_bindings_without_print("@as []"), std::nullopt);
}

TEST(PrintKey, SetUpWritesTheEntryAndFreesPrint) {
    FakeGsettings g;
    g.values[LIST_KEY] = "['/other/']";
    g.values[SHOT_KEY] = "['Print', '<Super>s']";
    // nullopt is success here; a failure comes back as the message to show.
    EXPECT_EQ(set_up_gnome_print_key(g.runner(), "'/opt/my app/veltrane' --capture"), std::nullopt);
    EXPECT_EQ(g.values[LIST_KEY], fmt::format("['/other/', '{}']", ENTRY_PATH));
    EXPECT_EQ(g.values[ENTRY + " name"], "Veltrane");
    EXPECT_EQ(g.values[ENTRY + " command"], "'/opt/my app/veltrane' --capture");
    EXPECT_EQ(g.values[ENTRY + " binding"], "Print");
    EXPECT_EQ(g.values[SHOT_KEY], "['<Super>s']");

    // Again: the list is not written twice, the entry's keys are.
    const std::size_t before = g.calls.size();
    EXPECT_EQ(set_up_gnome_print_key(g.runner(), "x"), std::nullopt);
    int list_sets = 0;
    for (std::size_t i = before; i < g.calls.size(); ++i)
        list_sets += g.calls[i][0] == "set" && g.calls[i][2] == "custom-keybindings";
    EXPECT_EQ(list_sets, 0);
    EXPECT_EQ(g.values[ENTRY + " command"], "x");
}

TEST(PrintKey, SetUpFailuresStopIt) {
    FakeGsettings no_list;
    // Only a get answers "No such key", so the single recorded call is the failed read of the list
    // and no set followed it.
    EXPECT_EQ(set_up_gnome_print_key(no_list.runner(), "x"), "Couldn't set it up: No such key");
    EXPECT_EQ(no_list.calls.size(), 1u);

    FakeGsettings denied;
    denied.values[LIST_KEY] = "@as []";
    // The list can be read and written, and the refusal comes at the entry's command. The binding
    // must still be absent then, so Print is not bound to an entry without a command.
    denied.fail_on = "command";
    EXPECT_EQ(set_up_gnome_print_key(denied.runner(), "x"), "Couldn't set it up: denied");
    EXPECT_FALSE(denied.values.count(ENTRY + " binding"));
}

TEST(PrintKey, CommandQuotesTheProgramPath) {
    EXPECT_EQ(capture_command_for(""), "veltrane --capture");
    EXPECT_EQ(capture_command_for("/opt/Veltrane 2/veltrane"), "'/opt/Veltrane 2/veltrane' --capture");
    // Inside single quotes the shell has no escape, so the quote in the path closes the string,
    // adds \' and opens it again: it's becomes 'it'\''s'.
    EXPECT_EQ(capture_command_for("/a/it's/veltrane"), "'/a/it'\\''s/veltrane' --capture");
    // The program beside this test program, when the build has made it.
    const std::filesystem::path beside = std::filesystem::path(VELTRANE_BINARY_DIR) / "bin" / "veltrane";
    EXPECT_EQ(capture_command_line(),
              std::filesystem::exists(beside) ? capture_command_for(beside.string()) : "veltrane --capture");
}

TEST(PrintKey, RunsTheRealToolWithATimeLimit) {
    TempDir bin;
    // PATH holds nothing but this directory, so an installed gsettings cannot be found. The script
    // below therefore names /bin/sleep in full.
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(run_gsettings({"get", "a", "b"}).error().message(), "gsettings isn't installed");

    // With exec the sleep replaces the shell, so the process under the time limit is the sleeping
    // one itself and no child is left holding the output open.
    install_tool(bin.path(), "gsettings",
                 "if [ \"$1\" = get ]; then printf '  [%s]\\n' \"$3\"; exit 0; fi\n"
                 "if [ \"$1\" = hang ]; then exec /bin/sleep 30; fi\n"
                 "echo ' No such schema ' >&2; exit 1\n");
    // One argument with a space arrives as one, and the padding and newline around the output are
    // trimmed.
    EXPECT_EQ(run_gsettings({"get", "a", "b c"}), "[b c]");
    EXPECT_EQ(run_gsettings({"set", "a", "b", "c"}).error().message(), "No such schema");

    const auto start = std::chrono::steady_clock::now();
    auto hung = run_gsettings({"hang"}, std::chrono::milliseconds(300));
    // Far above the 300 ms limit for a loaded machine, far below the script's 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "gsettings didn't answer in time");
}

TEST(PrintKey, ManualInstructionsNameTheDesktop) {
    EXPECT_EQ(manual_shortcut_place("KDE"), "System Settings → Keyboard → Shortcuts → Add New → Command or Script");
    // Covers a colon-separated list of desktop names and lower case.
    EXPECT_EQ(manual_shortcut_place("plasma:kde"), manual_shortcut_place("KDE"));
    EXPECT_EQ(manual_shortcut_place(""), "your desktop's keyboard settings, as a custom shortcut");
}
