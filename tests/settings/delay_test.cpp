/*
 * Exercises the delay model without a window: loading the saved text, editing it, turning a
 * frame's input into a start or close, and saving. The text in DelayApp is the state these steps
 * share, and a start needs 1 to 600.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/fixture_server.h"
#include "settings/delay_model.h"

namespace veltrane {
namespace {

TEST(DelayModel, InitialValueFromTheFile) {
    struct Case {
        std::optional<std::string> file;
        const char* want;
    };
    // A number that parses is clamped, so 0 becomes 1 and 9999 becomes 600; other text gives 15.
    // 4294967295 still fits 32 bits and clamps to 600, but one more overflows and gives 15.
    const Case cases[] = {
        {std::nullopt, "15"}, {"0", "1"},     {"9999", "600"}, {"abc", "15"},  {"-5", "15"},
        {"+20", "20"},        {"007", "7"},   {" 45\n", "45"}, {"", "15"},     {"4294967296", "15"},
        {"4294967295", "600"}, {"1.5", "15"},
    };
    for (const Case& c : cases) EXPECT_EQ(initial_delay_text(c.file), c.want) << (c.file ? *c.file : "(none)");
}

TEST(DelayModel, MinusPlusAndTheDigitsFilter) {
    struct Case {
        const char* text;
        const char* minus;
        const char* plus;
    };
    // Unlike loading, stepping does not clamp an out-of-range text first: it counts from 1, so
    // "601" goes to 2 on plus and stays at 1 on minus.
    const Case cases[] = {
        {"15", "14", "16"}, {"", "1", "2"},   {"601", "1", "2"}, {"0", "1", "2"},
        {"1", "1", "2"},    {"600", "599", "600"},
    };
    for (const Case& c : cases) {
        DelayApp a{c.text};
        delay_minus(a);
        EXPECT_EQ(a.seconds_text, c.minus) << c.text;
        DelayApp b{c.text};
        delay_plus(b);
        EXPECT_EQ(b.seconds_text, c.plus) << c.text;
    }
    EXPECT_EQ(keep_delay_digits("1a2"), "12");
    // The superscript two is a digit-like character outside ASCII and must be dropped too.
    EXPECT_EQ(keep_delay_digits(" +4\u00b2-"), "4");
}

TEST(DelayModel, StartEnterAndEscape) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> body;  // a preset or "Start" this frame
        DelayKeys keys;
        std::optional<std::uint32_t> start;
        bool close, invalid;
    };
    // Start and close are independent: a button value of 2 together with Escape yields both. Enter
    // refuses "0" instead of raising it to 1.
    const Case cases[] = {
        {"45", {}, {.enter = true}, 45, false, false},
        {"601", {}, {.enter = true}, {}, false, true},
        {"", {}, {.enter = true}, {}, false, true},
        {"0", {}, {.enter = true}, {}, false, true},
        {"601", 30, {}, 30, false, false},  // a preset whatever the field holds
        {"12", {}, {.escape = true}, {}, true, false},
        {"12", 2, {.escape = true}, 2, true, false},
        {"12", {}, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        // A fresh app per case, because the invalid flag would carry over.
        DelayApp app{c.text};
        const DelayStep s = delay_frame_step(app, c.body, c.keys);
        EXPECT_EQ(s.start, c.start) << c.text;
        EXPECT_EQ(s.close, c.close) << c.text;
        EXPECT_EQ(app.invalid, c.invalid) << c.text;
    }
    DelayApp bad{"601"};
    EXPECT_EQ(delay_start_request(bad), std::nullopt);
    bad.seconds_text = "5";
    EXPECT_EQ(delay_start_request(bad), 5u);
    EXPECT_TRUE(bad.invalid);  // never cleared
    EXPECT_EQ(delay_range_message(), "Pick 1 to 600 seconds.");
}

// "custom-delay.txt" as a pipe, a device or a folder: read as no value, and the save leaves it.
TEST(DelayModel, APlantedDelayFileIsNeitherWaitedOnNorWritten) {
    testing::TempDir home;
    // HOME is redirected before the path is computed, so the saves land in the temporary folder.
    testing::ScopedEnv env("HOME", home.path().string());
    const auto path = custom_delay_path();
    for (const char* kind : testing::HOSTILE_FILE_KINDS) {
        SCOPED_TRACE(kind);
        testing::plant_hostile_file(path, kind);
        // The placeholder shows that the read really ran and returned nullopt.
        std::optional<std::string> read = "?";
        // Opening a pipe with no peer can block forever, hence the time limit.
        ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(5), [&] { read = read_custom_delay(path); }));
        EXPECT_EQ(read, std::nullopt);
        ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(5), [] { default_delay_effects().save(30); }));
    }
    // The planted item may be a folder, so it is removed recursively; an ordinary save must then
    // work.
    std::filesystem::remove_all(path);
    default_delay_effects().save(30);
    EXPECT_EQ(read_custom_delay(path), "30");
}

TEST(DelayModel, FinishSavesThenPrints) {
    std::vector<std::string> calls;
    DelayEffects e;
    // Both effects append to one list, so the comparison also checks their order and that each
    // runs once.
    e.save = [&](std::uint32_t n) { calls.push_back("save " + std::to_string(n)); };
    e.print = [&](std::uint32_t n) { calls.push_back("print " + std::to_string(n)); };
    finish_delay(30, e);
    EXPECT_EQ(calls, (std::vector<std::string>{"save 30", "print 30"}));
}

}  // namespace
}  // namespace veltrane
