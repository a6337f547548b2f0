/*
 * Feeds key presses to apply_keys and requested actions to run_action, on apps built by make_app,
 * and checks the state they leave. The two halves meet in app.editor.this_frame.action: a command
 * key leaves a request there, and run_action carries it out through the WindowControl callbacks,
 * the clipboard and files. The key tests therefore read that field, while the action tests set it
 * by hand and look at a Recorder and a temporary home folder.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "capture/history.h"
#include "image/codec.h"
#include "overlay/final_image.h"
#include "overlay/actions.h"
#include "overlay/fixture.h"
#include "overlay/keys.h"
#include "fixture/fixture_server.h"

namespace veltrane {
namespace {

using test::make_app;

// The fifth field of KeyPress is the Super key and stays false here, so a test that needs it fills
// in a KeyPress by hand, as super_c does.
KeyPress K(int key, bool ctrl = false, bool shift = false) { return KeyPress{key, ctrl, shift, false, false}; }

TEST(Keys, EscapeLeavesThePickerFirstThenCancels) {
    auto app_owner = make_app();
    auto& app = *app_owner;
    app.editor.tools.tool = Tool::Pen;
    app.selection = Rect{{10, 10}, {50, 50}};
    apply_keys(app, {K('I')});
    EXPECT_EQ(app.editor.tools.tool, Tool::ColourPicker);
    EXPECT_EQ(app.editor.tools.previous_tool, Tool::Pen);
    apply_keys(app, {K(key::Tab)});
    EXPECT_TRUE(app.colour_as_rgb);
    apply_keys(app, {K(key::Escape)});
    EXPECT_EQ(app.editor.tools.tool, Tool::Pen);
    EXPECT_EQ(app.editor.this_frame.action, OverlayAction::None);
    apply_keys(app, {K(key::Escape)});
    EXPECT_EQ(app.editor.this_frame.action, OverlayAction::Cancel);

    // Without a selection leaving the picker gives Select; I again leaves it too.
    auto bare_owner = make_app();
    auto& bare = *bare_owner;
    apply_keys(bare, {K('I')});
    apply_keys(bare, {K('I')});
    EXPECT_EQ(bare.editor.tools.tool, Tool::Select);
    // Tab outside the picker, or in the frame that turned it on, flips nothing.
    apply_keys(bare, {K(key::Tab)});
    apply_keys(bare, {K(key::Tab), K('I')});
    EXPECT_FALSE(bare.colour_as_rgb);
    // Esc with a popup open only closes it.
    auto menu_owner = make_app();
    auto& menu = *menu_owner;
    menu.editor.shown.open_menu = OpenMenu{ToolbarMenu::More, {}};
    apply_keys(menu, {K(key::Escape)});
    EXPECT_FALSE(menu.editor.shown.open_menu);
    // Without the popup Esc would cancel here, selection or not, so None shows that the popup used
    // up the key.
    EXPECT_EQ(menu.editor.this_frame.action, OverlayAction::None);
}

TEST(Keys, CommandKeysNeedASelection) {
    struct Case {
        const char* name;
        bool selection;
        KeyPress key;
        OverlayAction expected;
    };
    KeyPress super_c{'C', false, false, false, true};
    const Case cases[] = {
        {"Ctrl+C without a selection", false, K('C', true), OverlayAction::None},
        {"Ctrl+C", true, K('C', true), OverlayAction::Copy},
        {"Super+C", true, super_c, OverlayAction::Copy},
        {"Ctrl+S", true, K('S', true), OverlayAction::Save},
        {"C alone", true, K('C'), OverlayAction::None},
        {"Esc without a selection", false, K(key::Escape), OverlayAction::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        if (c.selection) app.selection = Rect{{10, 10}, {50, 50}};
        apply_keys(app, {c.key});
        EXPECT_EQ(app.editor.this_frame.action, c.expected);
    }
    // While a label is typed the keys belong to the text field.
    auto typing_owner = make_app();
    auto& typing = *typing_owner;
    typing.selection = Rect{{10, 10}, {50, 50}};
    typing.editor.in_progress.text_entry.text = "";
    // With this selection both keys would otherwise act: Esc would cancel and G would set a
    // background preset.
    apply_keys(typing, {K(key::Escape), K('G')});
    EXPECT_EQ(typing.editor.this_frame.action, OverlayAction::None);
    EXPECT_FALSE(typing.editor.tools.background_preset);
}

TEST(Keys, GAndArrowsWorkOnTheSelection) {
    auto app_owner = make_app();
    auto& app = *app_owner;
    app.selection = Rect{{10, 10}, {50, 50}};
    // Presses in one call count one by one: the preset is unset at first and reads 1 after the
    // second G.
    apply_keys(app, {K('G'), K('G')});
    EXPECT_EQ(app.editor.tools.background_preset, 1u);
    // From (10, 10)-(50, 50), two Rights and a Down move the whole rectangle to (12, 11)-(52, 51);
    // Shift+Right then moves only the right edge, from 52 to 53.
    apply_keys(app, {K(key::Right), K(key::Right), K(key::Down), K(key::Right, false, true)});
    EXPECT_EQ(app.selection, (Rect{{12, 11}, {53, 51}}));
}

// Points HOME at a temporary folder, because run_action puts the history and the saved pictures
// below it.
class CopyAction : public ::testing::Test {
protected:
    // Must stay above env_home, which reads its path. Members are destroyed in reverse order, so
    // the folder also outlasts that guard.
    testing::TempDir home;
    testing::ScopedEnv env_home{"HOME", home.path().string()};
    testing::ScopedEnv env_config{"VELTRANE_CONFIG", std::nullopt};
};

TEST_F(CopyAction, PutsThePngOnTheClipboardAddsHistoryAndStartsTheThumbnail) {
    test::Recorder rec;
    auto app_owner = make_app(200, 100, &rec);
    auto& app = *app_owner;
    app.selection = Rect{{20, 10}, {120, 60}};
    std::vector<std::string> calls;
    WindowControl window;
    window.hide = [&] { calls.push_back("hide"); };
    window.show = [&] { calls.push_back("show"); };
    window.close = [&] { calls.push_back("close"); };
    app.editor.this_frame.action = OverlayAction::Copy;
    run_action(app, window);
    // A call to show would be listed too: the window is hidden, then closed without coming back.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "close"}));
    ASSERT_EQ(rec.pngs.size(), 1u);
    auto decoded = decode_image(rec.pngs[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *crop_selection(app));
    ASSERT_EQ(rec.spawned.size(), 1u);
    EXPECT_EQ(rec.spawned[0].first, "--thumb");
    auto stored = read_file_capped(rec.spawned[0].second, 1 << 24);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, rec.pngs[0]);
    EXPECT_EQ(std::filesystem::path(rec.spawned[0].second).parent_path(), home.path() / "Library/Application Support/Veltrane/history");
    // run_action clears the request, so a later call doesn't repeat the copy.
    EXPECT_EQ(app.editor.this_frame.action, OverlayAction::None);
}

TEST_F(CopyAction, SaveWritesIntoTheSaveFolderAndNothingHappensWithoutASelection) {
    test::Recorder rec;
    auto app_owner = make_app(200, 100, &rec);
    auto& app = *app_owner;
    std::vector<std::string> calls;
    WindowControl window;
    window.hide = [&] { calls.push_back("hide"); };
    window.show = [&] { calls.push_back("show"); };
    window.close = [&] { calls.push_back("close"); };
    app.editor.this_frame.action = OverlayAction::Save;
    run_action(app, window);
    // Not even hide is called: without a selection the window is left alone.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(rec.pngs.empty());

    app.selection = Rect{{0, 0}, {10, 10}};
    app.editor.this_frame.action = OverlayAction::Save;
    run_action(app, window);
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "close"}));
    auto saved = history_png_entries(home.path() / "Pictures/Veltrane");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(read_png_size(saved[0]), (PixelSize{10, 10}));
    // Saving copies as well: the recorder gets the same single PNG that a copy would give it.
    EXPECT_EQ(rec.pngs.size(), 1u);
}

}  // namespace
}  // namespace veltrane
