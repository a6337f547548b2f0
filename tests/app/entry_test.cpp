// The flag helpers and the kind of process they make, the window geometry from a picture's size, and the crash box's text.
#include <gtest/gtest.h>

#include "app/crash.h"
#include "app/entry.h"

using namespace veltrane;

namespace {

TEST(Flags, MatchExactlyAndTakeTheNextArgument) {
    const std::vector<std::string> args{"/x/veltrane", "--pin", "", "--thumb", "--SETTINGS", "--pin", "b.png"};
    EXPECT_TRUE(has_flag(args, "--thumb"));
    EXPECT_TRUE(has_flag(args, "/x/veltrane"));  // the program path counts too
    EXPECT_FALSE(has_flag(args, "--settings"));
    EXPECT_FALSE(has_flag(args, "--pi"));
    EXPECT_EQ(flag_value(args, "--pin"), "");  // the first match only, an empty value included
    EXPECT_EQ(flag_value(args, "--thumb"), "--SETTINGS");
    EXPECT_EQ(flag_value({"veltrane", "--pin"}, "--pin"), std::nullopt);
    EXPECT_EQ(flag_value(args, "--delay"), std::nullopt);
}

// Every window flag makes a window process (from the module); the rest is the tray, the HTTP
// helper or the clipboard holder, which the program runs itself.
TEST(Flags, WindowFlagsAskForAWindowAndNothingElseDoes) {
    struct Case {
        std::vector<std::string> args;
        bool window;
    } cases[] = {
        {{"veltrane"}, false},
        {{"veltrane", "--http-request"}, false},
        {{"veltrane", "--pin"}, false},  // --pin and --thumb count only with a path
        {{"veltrane", "--thumb"}, false},
        {{"veltrane", "--SETTINGS"}, false},
        {{"veltrane", "--settings"}, true},
        {{"veltrane", "--pin", "a.png"}, true},
        {{"veltrane", "--thumb", "a.png"}, true},
        {{"veltrane", "--hold-clipboard"}, false},
        {{"veltrane", "--welcome"}, true},
        {{"veltrane", "--history"}, true},
        {{"veltrane", "--delay"}, true},
        {{"veltrane", "--standby"}, true},
        {{"veltrane", "--capture"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(asks_for_window(c.args), c.window) << c.args.back();
}

// The first flag of the table decides: the settings, pin and thumbnail windows come before the
// helpers, the helpers before the other windows.
TEST(Flags, TheFirstFlagOfTheTableDecidesTheRole) {
    using R = ProcessRole;
    struct Case {
        std::vector<std::string> args;
        R role;
    } cases[] = {
        {{"veltrane"}, R::Tray},
        {{"veltrane", "--hold-clipboard"}, R::ClipboardHolder},
        {{"veltrane", "--http-request"}, R::HttpHelper},
        {{"veltrane", "--hold-clipboard", "--settings"}, R::Window},
        {{"veltrane", "--pin", "a.png", "--hold-clipboard"}, R::Window},
        {{"veltrane", "--http-request", "--thumb", "a.png"}, R::Window},
        {{"veltrane", "--hold-clipboard", "--pin"}, R::ClipboardHolder},  // a --pin that is last does not count
        {{"veltrane", "--welcome", "--hold-clipboard"}, R::ClipboardHolder},
        {{"veltrane", "--history", "--http-request"}, R::HttpHelper},
        {{"veltrane", "--hold-clipboard", "--http-request"}, R::HttpHelper},
        {{"veltrane", "--delay"}, R::Window},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const auto& a : c.args) args += a + " ";
        EXPECT_EQ(process_role(c.args), c.role) << args;
    }
}

using Picture = std::optional<PixelSize>;

TEST(WindowGeometry, PinKeepsProportionsWithinSeventyPercentAndAtLeastForty) {
    struct Case {
        Picture picture;
        SizeF screen;
        float scale;
        ui::Vec2 size;
    } cases[] = {
        {PixelSize{4000, 3000}, {1440, 900}, 2.0f, {840, 630}},  // k = min(1, 1008/2000, 630/1500) = 0.42
        {PixelSize{10, 10}, {1440, 900}, 1.0f, {40, 40}},
        {PixelSize{300, 200}, {1920, 1080}, 1.0f, {300, 200}},  // never enlarged
        {PixelSize{1, 5000}, {1920, 1080}, 1.0f, {40, 756}},
        {std::nullopt, {1920, 1080}, 2.0f, {400, 300}},  // unreadable: 400 x 300, no scale
        {std::nullopt, {500, 300}, 1.0f, {280, 210}},
        {PixelSize{800, 600}, {1920, 1080}, 0.1f, {1008, 756}},  // the scale is at least 0.5
    };
    for (const auto& c : cases) {
        const ui::Vec2 got = pin_window_size(c.picture, c.screen, c.scale);
        EXPECT_NEAR(got.x, c.size.x, 0.01) << c.size.x;
        EXPECT_NEAR(got.y, c.size.y, 0.01) << c.size.y;
    }
}

TEST(WindowGeometry, ThumbnailHeightAndCorner) {
    struct Case {
        Picture picture;
        float height;
    } cases[] = {
        {PixelSize{1000, 100}, 116},  // p = 24, clamped to 60
        {PixelSize{240, 100}, 156},
        {PixelSize{100, 1000}, 256},  // p = 2400, clamped to 200
        {std::nullopt, 206},             // unreadable: p = 150
    };
    for (const auto& c : cases) {
        const WindowDescription d = thumbnail_window_description(c.picture, {1440, 900});
        EXPECT_EQ(d.inner_size, (ui::Vec2{256, c.height}));
        EXPECT_EQ(d.position, (ui::Vec2{1440 - 272, 900 - c.height - 64}));
    }
}

TEST(WindowGeometry, CapturingOverlayCoversTheCaptureInPoints) {
    CaptureResult capture;
    capture.image = Image(2880, 1800);
    capture.scale = 2.0f;
    capture.origin.x = 100;
    const WindowDescription d = capture_overlay_description(capture);
    EXPECT_EQ(d.inner_size, (ui::Vec2{1440, 900}));
    EXPECT_TRUE(d.override_redirect);
}

TEST(CrashReport, BoxTextNamesTheFileOnlyWhenThereIsOne) {
    EXPECT_EQ(crash_box_text("boom", std::filesystem::path("/h/crash.log")),
              "boom\n\nDetails were saved to:\n/h/crash.log");
    EXPECT_EQ(crash_box_text("boom", std::nullopt), "boom");
}

}  // namespace
