#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture/fixture_server.h"
#include "settings/settings_model.h"

using namespace veltrane;
using namespace veltrane::settings;
using namespace veltrane::testing;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;

// The save cycle against an injected clock: nothing before the delay, one save at it, a failed
// save waits the delay again, and a recording holds everything back.
TEST(SaveCycle, FollowsTheClock) {
    struct Step {
        double now;
        bool differs;
        bool recording;
        SaveAction expected;
    };
    const Step steps[] = {
        {0.0, false, false, SaveAction::None},
        {1.0, true, false, SaveAction::Wait},   // first difference: the timer starts
        {1.3, true, false, SaveAction::Wait},   // a second change 0.3 s later does not restart it
        {1.5, true, false, SaveAction::Save},   // 0.5 s after the first change
        {1.6, true, false, SaveAction::Wait},   // the save failed: the timer starts again
        {2.05, true, false, SaveAction::Wait},
        {2.1, true, false, SaveAction::Save},
        {3.0, true, true, SaveAction::None},    // recording: held back, timer cleared
        {9.0, true, true, SaveAction::None},
        {9.1, true, false, SaveAction::Wait},   // the delay counts from the recording's end
        {9.2, false, false, SaveAction::None},  // changed back: nothing to do
        {9.7, true, false, SaveAction::Wait},
        {9.0, true, false, SaveAction::Wait},   // a clock that goes back counts as no time
    };
    SaveTimer timer;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(save_tick(timer, s.differs, s.recording, s.now), s.expected);
    }
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path().string()};
    ScopedEnv config_env{"VELTRANE_CONFIG", (tmp.path() / "config.toml").string()};
};

// The window writes only what it changed: a sign-in and a shortcut set elsewhere while it was
// open survive, and only the shortcut it recorded is normalised.
TEST_F(SettingsFileTest, SaveKeepsWhatOthersWroteMeanwhile) {
    Config opened;
    opened.hotkeys.capture = "cmd+shift+9";
    ASSERT_TRUE(save_config(opened));
    Config elsewhere = opened;
    elsewhere.account = {"", "token-1", "a@x.test"};
    elsewhere.hotkeys.capture = "Ctrl+F1";
    ASSERT_TRUE(save_config(elsewhere));

    Config edited = opened;
    edited.upload.thumbnail = false;
    edited.hotkeys.alternate = "ctrl+alt+p";
    auto written = save_settings_changes(opened, edited);
    ASSERT_TRUE(written) << written.error().full();
    Config expected = elsewhere;
    expected.upload.thumbnail = false;
    expected.hotkeys.alternate = "Ctrl+Alt+P";
    EXPECT_EQ(written->written, expected);
    EXPECT_FALSE(written->unreadable);
    EXPECT_EQ(config_or_default(load_config()), expected);
}

TEST(Recorder, KeyOutcomes) {
    using K = RecorderOutcome::Kind;
    struct Case {
        RecorderKey key;
        bool taken;
        RecorderOutcome outcome;
    };
    auto key = [](std::string name, bool ctrl, bool alt, bool shift, bool cmd, bool pressed = true) {
        return RecorderKey{std::move(name), pressed, ctrl, alt, shift, cmd};
    };
    const Case cases[] = {
        {key("5", false, false, true, true), true, {K::Store, "Shift+Cmd+5"}},
        {key("5", false, false, false, false), true, {K::Refused, std::string(NEEDS_MODIFIER)}},
        {key("F6", false, false, false, false), true, {K::Store, "F6"}},
        {key("F", false, false, false, false), true, {K::Refused, std::string(NEEDS_MODIFIER)}},
        {key("Escape", false, false, false, false), true, {K::Cancel, ""}},
        {key("Escape", true, false, false, false), true, {K::Store, "Ctrl+Escape"}},
        {key("BracketLeft", false, false, false, true), true, {K::Store, "Cmd+BracketLeft"}},
        {key("A", true, true, true, true), true, {K::Store, "Ctrl+Alt+Shift+Cmd+A"}},
        // PrintScreen counts on its release too; alone it needs a modifier like any other key.
        {key("PrintScreen", false, false, false, true, false), true, {K::Store, "Cmd+PrintScreen"}},
        {key("PrintScreen", false, false, false, false, false), true, {K::Refused, std::string(NEEDS_MODIFIER)}},
        // Refused by the shortcut parser: its own message.
        {key("Nonsense", true, false, false, false), true, {K::Refused, "unknown key \"Nonsense\""}},
        // Not taken at all: modifier keys and releases of other keys.
        {key("ShiftLeft", false, false, true, false), false, {}},
        {key("SuperLeft", false, false, false, true), false, {}},
        {key("ControlRight", true, false, false, false), false, {}},
        {key("A", true, false, false, false, false), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.name);
        EXPECT_EQ(recorder_takes(c.key), c.taken);
        if (c.taken) {
            EXPECT_EQ(recorder_outcome(c.key), c.outcome);
        }
    }
}

TEST(Recorder, FieldWordsAndDefaultLink) {
    EXPECT_EQ(recorder_words("Cmd+Shift+9", false), (std::vector<std::string>{"Cmd", "Shift", "9"}));
    EXPECT_EQ(recorder_words("Cmd+Shift+9", true), (std::vector<std::string>{"Press keys…"}));
    EXPECT_EQ(recorder_words("", false), (std::vector<std::string>{"Not set"}));
    // The link compares normalised texts: the stored form of the default hides it too.
    EXPECT_FALSE(offer_default_capture("Cmd+Shift+9"));
    EXPECT_FALSE(offer_default_capture("Shift+Cmd+9"));
    EXPECT_TRUE(offer_default_capture(""));
    EXPECT_TRUE(offer_default_capture("Ctrl+Shift+9"));
}

TEST(StatusLines, FirstRuleThatApplies) {
    using C = StatusLine::Colour;
    struct Case {
        const char* name;
        StatusLineInput in;
        StatusLine line;
    };
    auto in = [](std::optional<std::string> status, std::string current = "Ctrl+Shift+X",
                 std::string saved = "Ctrl+Shift+X") {
        StatusLineInput i;
        i.which = Which::Alternate;
        i.current = std::move(current);
        i.saved = std::move(saved);
        i.status = std::move(status);
        return i;
    };
    StatusLineInput other_complaint = in("ok");
    other_complaint.recorder_message = std::make_pair(Which::Capture, std::string("no"));
    StatusLineInput own_complaint = in("ok");
    own_complaint.recorder_message = std::make_pair(Which::Alternate, std::string("Add it"));
    StatusLineInput recording = in("ok");
    recording.recording_this = true;
    StatusLineInput awaiting = in(std::nullopt);
    awaiting.awaiting_tray = true;
    const Case cases[] = {
        {"other shortcut's complaint", other_complaint, {}},
        {"own complaint", own_complaint, {true, "Add it", C::Red}},
        {"recording", recording, {true, "Press the keys you want · Esc to cancel", C::Grey}},
        {"empty text", in("ok", "", ""), {}},
        {"unsaved", in("ok", "F5"), {true, "Not saved yet", C::Grey}},
        {"saved, the tray's answer pending", awaiting, {true, "Not saved yet", C::Grey}},
        {"no status", in(std::nullopt), {true, "Start Veltrane from the tray to activate", C::Grey}},
        {"ok", in("ok"), {true, "● Active", C::Green}},
        {"taken", in("taken"), {true, "● Already used by another app — pick a different one", C::Red}},
        {"broken", in("couldn't use it: bad"), {true, "● couldn't use it: bad", C::Red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcut_status_line(c.in), c.line);
    }
}

TEST(StatusLines, StatusOlderThanTheSaveIsNotCurrent) {
    const FileTime saved{100, 500};
    EXPECT_TRUE(status_is_current(std::nullopt, std::nullopt));      // nothing saved in this window
    EXPECT_TRUE(status_is_current(FileTime{50, 0}, std::nullopt));
    EXPECT_FALSE(status_is_current(std::nullopt, saved));
    EXPECT_FALSE(status_is_current(FileTime{100, 499}, saved));
    EXPECT_FALSE(status_is_current(FileTime{99, 900}, saved));
    EXPECT_TRUE(status_is_current(FileTime{100, 500}, saved));
    EXPECT_TRUE(status_is_current(FileTime{101, 0}, saved));
}

TEST(StatusFile, ParsesLinesAndReadsTheFile) {
    HotkeyStatus s = parse_hotkey_status("capture=ok\r\nother=x\nnoequals\nalternate=taken\nalternate=couldn't use it: a=b");
    EXPECT_EQ(s.capture, "ok");
    EXPECT_EQ(s.alternate, "couldn't use it: a=b");
    EXPECT_EQ(parse_hotkey_status(""), HotkeyStatus{});

    TempDir tmp;
    EXPECT_EQ(read_hotkey_status(tmp.path() / "missing"), HotkeyStatus{});
    std::ofstream(tmp.path() / "s.txt") << "capture=ok\n";
    HotkeyStatus read = read_hotkey_status(tmp.path() / "s.txt");
    EXPECT_EQ(read.capture, "ok");
    EXPECT_FALSE(read.alternate);
    EXPECT_TRUE(read.written);
    // What the tray never writes there is no status, and is not waited on.
    for (const char* kind : HOSTILE_FILE_KINDS) {
        plant_hostile_file(tmp.path() / "s.txt", kind);
        ASSERT_TRUE(finishes_within(std::chrono::seconds(5), [&] { read = read_hotkey_status(tmp.path() / "s.txt"); }))
            << kind;
        EXPECT_EQ(read, HotkeyStatus{}) << kind;
    }
}

TEST(Theme, StoredTextsPickAChoice) {
    EXPECT_EQ(theme_choice_text("Dark"), "dark");
    EXPECT_EQ(theme_choice_text("LIGHT"), "light");
    EXPECT_EQ(theme_choice_text("blue"), "system");
    EXPECT_EQ(theme_choice_text(" dark"), "system");
}
