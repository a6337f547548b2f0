// The capture-delay window end to end: typing, "−" and "+", the presets, Start/Return, Cancel/Esc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture/temp_dir.h"
#include "ui_kit/window_driver.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using testing::WindowDriver;

// The program under test: `veltrane --delay` once the program exists, else the kit's runner.
std::vector<std::string> delay_command() {
    // Looked up on each call, so the tests switch to the real program as soon as it has been
    // built.
    const fs::path veltrane = fs::path(VELTRANE_BINARY_DIR) / "bin" / "veltrane";
    if (fs::exists(veltrane)) return {veltrane.string(), "--delay"};
    return {(fs::path(VELTRANE_BINARY_DIR) / "bin" / "window_runner").string(), "delay"};
}

class DelayWindow : public ::testing::Test {
protected:
    void TearDown() override { window_.reset(); }
    void write_file(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }
    std::optional<std::string> read_file() const {
        std::ifstream in(file_);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Opens the window and waits until its seconds field has the keyboard (keys typed before
    // that go nowhere, as for a user).
    WindowDriver& open() {
        window_ = WindowDriver::start(delay_command(), {"HOME=" + home_.string(), "VELTRANE_THEME=light"}, home_);
        EXPECT_NE(window_, nullptr);
        EXPECT_TRUE(window_->wait_frame([](const testing::UiFrame& f) {
            const testing::UiItem* field = f.find("seconds");
            return field != nullptr && field->kind == "text_field_active";
        })) << "the seconds field never took the keyboard";
        return *window_;
    }

    testing::TempDir home_dir_;
    const fs::path home_ = home_dir_.path();
    const fs::path file_ = home_ / "Library" / "Application Support" / "Veltrane" / "custom-delay.txt";
    std::unique_ptr<WindowDriver> window_;
};

// One user action, or what must show before the next one.
struct Step {
    // Click, Type and Key act on the window; Field and Message wait until it shows the given text,
    // so the next action doesn't run ahead of it.
    enum Kind { Click, Type, Key, Field, Message } kind;
    std::string arg;
};

// Only used in failure messages. The quotes tell an empty field from one that isn't there, shown
// as (nothing).
std::string field_text(WindowDriver& w) {
    auto fs = w.frames();
    if (fs.empty() || fs.back().find("seconds") == nullptr) return "(nothing)";
    return '"' + fs.back().find("seconds")->text + '"';
}

struct Scenario {
    const char* name;
    std::optional<std::string> file_before;
    std::vector<Step> steps;
    std::string printed;                     // standard output when the window has closed
    std::optional<std::string> file_after;   // nullopt: no file
};

TEST_F(DelayWindow, ScenariosEndWithOneLineOrNothing) {
    using S = Step;
    const Scenario scenarios[] = {
        {"plus, minus, Return", std::nullopt,
         {{S::Field, "15"}, {S::Click, "+"}, {S::Field, "16"}, {S::Click, "\u2212"}, {S::Click, "\u2212"},
          {S::Field, "14"}, {S::Key, "Return"}},
         "14\n", "14"},
        {"typing keeps only digits", std::nullopt,
         {{S::Field, "15"}, {S::Type, "1a2"}, {S::Field, "12"}, {S::Key, "KP_Enter"}}, "12\n", "12"},
        {"a preset whatever the field holds", "+20",
         {{S::Field, "20"}, {S::Type, "601"}, {S::Field, "601"}, {S::Click, "30 s"}}, "30\n", "30"},
        {"out of range, then mended", "9999",
         {{S::Field, "600"}, {S::Click, "+"}, {S::Field, "600"}, {S::Click, "seconds"}, {S::Key, "End"},
          {S::Key, "BackSpace"}, {S::Key, "BackSpace"}, {S::Key, "BackSpace"}, {S::Field, ""}, {S::Click, "Start"},
          {S::Message, "Pick 1 to 600 seconds."}, {S::Click, "+"}, {S::Field, "2"}, {S::Click, "Start"}},
         "2\n", "2"},
        {"Escape prints nothing", "45", {{S::Field, "45"}, {S::Type, "7"}, {S::Key, "Escape"}}, "", "45"},
        {"Cancel prints nothing", std::nullopt, {{S::Field, "15"}, {S::Click, "Cancel"}}, "", std::nullopt},
        // The keyboard alone: Tab to "−" and Space, Tab through the field to "+" and Return (the
        // button's, not Start's), Shift+Tab back to the field (its text selected, as tabbing into
        // a field does), new digits and Return starts.
        {"Tab, Space and Return", std::nullopt,
         {{S::Field, "15"}, {S::Key, "Tab"}, {S::Key, "space"}, {S::Field, "14"}, {S::Key, "Tab"}, {S::Key, "Tab"},
          {S::Key, "Return"}, {S::Field, "15"}, {S::Key, "shift+Tab"}, {S::Type, "42"}, {S::Field, "42"},
          {S::Key, "Return"}},
         "42\n", "42"},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::error_code ec;
        fs::remove(file_, ec);
        if (sc.file_before) write_file(*sc.file_before);
        WindowDriver& w = open();
        for (const Step& st : sc.steps) {
            switch (st.kind) {
            case Step::Click: ASSERT_TRUE(w.click(st.arg)) << st.arg; break;
            case Step::Type: ASSERT_TRUE(w.type(st.arg)); break;
            case Step::Key: ASSERT_TRUE(w.key(st.arg)); break;
            case Step::Field:
                ASSERT_TRUE(w.wait_item("seconds", st.arg)) << "the field shows " << field_text(w) << ", not " << st.arg;
                break;
            case Step::Message: ASSERT_TRUE(w.wait_item("range", st.arg)) << "no message " << st.arg; break;
            }
        }
        ASSERT_EQ(w.wait_exit(), 0);
        EXPECT_EQ(w.output(), sc.printed);
        EXPECT_EQ(read_file(), sc.file_after);
        window_.reset();
    }
}

TEST_F(DelayWindow, InvalidStartKeepsTheWindowOpenAndPrintsNothing) {
    write_file("601");  // read as 600
    WindowDriver& w = open();
    ASSERT_TRUE(w.wait_item("seconds", "600"));
    ASSERT_TRUE(w.type("601"));
    ASSERT_TRUE(w.wait_item("seconds", "601"));
    ASSERT_TRUE(w.key("Return"));
    ASSERT_TRUE(w.wait_item("range", "Pick 1 to 600 seconds."));
    // A refused start shows the message and leaves the process running, so the value can still be
    // corrected.
    EXPECT_TRUE(w.running());
    // "−" on an invalid value counts from 1.
    ASSERT_TRUE(w.click("\u2212"));
    ASSERT_TRUE(w.wait_item("seconds", "1"));
    ASSERT_TRUE(w.click("Cancel"));
    ASSERT_EQ(w.wait_exit(), 0);
    EXPECT_EQ(w.output(), "");
    // The field showed 600, but that clamped value isn't written back when the window is
    // cancelled.
    EXPECT_EQ(read_file(), "601");
}

}  // namespace
}  // namespace veltrane
