// The settings window end to end: a real window under the test's X server, clicked through XTest,
// read back through the UI log, the settings file and the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/process.h"
#include "config/config.h"
#include "service/service_fixture.h"
#include "settings/settings_model.h"
#include "settings/window_driver.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

class SettingsWindowTest : public WindowTest {
protected:
    double since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
};

// An MCP settings change through veltrane-mcp itself.
void mcp_update_settings(const std::string& arguments) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"update_settings","arguments":)" +
        arguments + "}}\n";
    auto run = run_capture({std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-mcp"}, input);
    ASSERT_TRUE(run) << run.error().full();
    ASSERT_NE(run->out.find("Updated"), std::string::npos) << run->out << run->err;
}

}  // namespace

// A switch changes only its key, half a second later; what other programs wrote meanwhile (an MCP
// settings change and a command-line sign-in) survives the window's save and its close.
TEST_F(SettingsWindowTest, ASwitchSavesOnlyItsKeyAndKeepsOtherWriters) {
    ServiceFixture fx;
    d.env.push_back("VELTRANE_SERVER=" + fx.url());  // the account read after the save stays on loopback
    d.start_veltrane("--settings");  // the program itself; the other tests use the runner
    ASSERT_TRUE(wait_until([&] { return fs::exists(d.config_file()); }));

    mcp_update_settings(R"({"also_save":true})");
    {
        SpawnOptions o;
        o.env = {"VELTRANE_SERVER=" + fx.url(), "PATH=" + d.bin().string() + ":/usr/bin:/bin"};
        auto login = run_capture({std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-cli", "login"}, "", o);
        ASSERT_TRUE(login && login->status == 0) << (login ? login->err : login.error().full());
    }
    ASSERT_EQ(stored().account.token, "tok-123");

    d.click("toggle_switch", "Copy link to clipboard");
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !stored().upload.copy_link; }, 3s));
    const double delay = since(clicked);
    // The window writes at its first frame 0.5 s after the change (frames come every 0.1 s while a
    // save waits); the upper bound leaves room for a loaded machine.
    EXPECT_GE(delay, 0.3);  // the click is timed when xdotool has ended, a little after the window saw it
    EXPECT_LE(delay, 1.2);
    Config c = stored();
    EXPECT_TRUE(c.upload.also_save);
    EXPECT_EQ(c.account.token, "tok-123");
    EXPECT_TRUE(c.upload.thumbnail);
    EXPECT_TRUE(frame_has("✓  Saved"));

    // Another sign-in written while the window stays open survives the close.
    ASSERT_TRUE(save_account("", "tok-456", "other@example.com"));
    // The account card changes height when its read ends: wait for that before clicking below it.
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        return has_text(f, "Signed in as user@example.com") && !has_text(f, "Checking…");
    }));
    d.click("toggle_switch", "Show a thumbnail after each capture");
    const auto toggled = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        const UiItem* t = f.find("Show a thumbnail after each capture", "toggle_switch");
        return t && t->text == "off";
    }, 3s));
    std::this_thread::sleep_until(toggled + 200ms);  // the close comes before the save's half-second delay
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);
    c = stored();
    EXPECT_FALSE(c.upload.thumbnail);
    EXPECT_FALSE(c.upload.copy_link);
    EXPECT_EQ(c.account.token, "tok-456");
}

TEST_F(SettingsWindowTest, UnreadableFileShowsTheBannerAndASaveKeepsIt) {
    const std::string broken = "onboarded = 1\n";
    put_file(d.config_file(), broken);
    d.start();
    auto banner = [](const UiFrame& f) {
        for (const auto& i : f.items)
            if (i.kind == "banner" && i.text.starts_with("Your settings file couldn't be read, so defaults are shown: "))
                return true;
        return false;
    };
    ASSERT_TRUE(d.wait_frame(banner));
    EXPECT_EQ(file_text(d.config_file()), broken);  // nothing written before a change

    d.click("toggle_switch", "Open link in browser");
    ASSERT_TRUE(wait_until([&] { return load_config().has_value(); }, 3s));
    EXPECT_TRUE(stored().upload.open_in_browser);
    EXPECT_EQ(file_text(d.config_file().string() + ".bad"), broken);
    EXPECT_TRUE(d.wait_frame([&](const UiFrame& f) { return banner(f) && has_text(f, "✓  Saved"); }));

    // The report lines up by columns: the caret line and the line it points into step alike.
    const UiFrame f = d.last_frame();
    const UiItem *code = nullptr, *caret = nullptr;
    for (const auto& i : f.items) {
        if (i.kind != "report_line") continue;
        if (i.text.starts_with("1 | ")) code = &i;
        if (i.text.ends_with("^")) caret = &i;
    }
    ASSERT_TRUE(code && caret);
    EXPECT_EQ(code->text, "1 | onboarded = 1");
    EXPECT_NEAR(code->w / static_cast<float>(code->text.size()), caret->w / static_cast<float>(caret->text.size()), 0.01f)
        << code->w << " " << caret->w;

    // The file is readable now; a later save does not take the banner away.
    d.click("toggle_switch", "Copy link to clipboard");
    ASSERT_TRUE(wait_until([&] { return !stored().upload.copy_link; }, 3s));
    EXPECT_TRUE(d.wait_frame([&](const UiFrame& f) { return banner(f) && has_text(f, "✓  Saved"); }));
}

// A file that breaks while the window is open (a half-typed line added by hand) is no base for
// the next save, the automatic one or the theme's: the window writes what it shows, keeps the
// broken text as ".bad" and says so.
TEST_F(SettingsWindowTest, AFileBrokenWhileOpenLosesNothingTheWindowShows) {
    struct Case {
        const char* kind;
        const char* label;
        std::function<bool(const Config&)> changed;
    };
    const Case cases[] = {
        {"toggle_switch", "Open link in browser", [](const Config& c) { return c.upload.open_in_browser; }},
        {"menu_row", "Dark", [](const Config& c) { return c.appearance.theme == "dark"; }},
        {"link_text", "Sign out", [](const Config& c) { return c.account.token.empty(); }},
    };
    ServiceFixture fx;
    d.env.push_back("VELTRANE_SERVER=" + fx.url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string valid =
            "onboarded = true\n[account]\ntoken = \"tok-9\"\nemail = \"kim@example.com\"\n"
            "[hotkeys]\ncapture = \"Ctrl+Alt+S\"\n";
        put_file(d.config_file(), valid);
        fs::remove(d.config_file().string() + ".bad");
        d.start();
        ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
            return has_text(f, "Signed in as kim@example.com") && !has_text(f, "Checking…");
        }));
        const std::string broken = valid + "garbage = = here\n";
        put_file(d.config_file(), broken);

        d.click(c.kind, c.label);
        ASSERT_TRUE(wait_until([&] { return load_config().has_value(); }, 3s)) << file_text(d.config_file());
        const Config stored_now = stored();
        EXPECT_TRUE(c.changed(stored_now));
        const bool signed_out = std::string_view(c.label) == "Sign out";
        EXPECT_EQ(stored_now.account.token, signed_out ? "" : "tok-9");
        EXPECT_EQ(stored_now.account.email, signed_out ? "" : "kim@example.com");
        EXPECT_EQ(stored_now.hotkeys.capture, "Ctrl+Alt+S");
        EXPECT_TRUE(stored_now.onboarded);
        EXPECT_EQ(file_text(d.config_file().string() + ".bad"), broken);
        EXPECT_TRUE(d.wait_frame([](const UiFrame& f) {
            const UiItem* banner = nullptr;
            for (const auto& i : f.items)
                if (i.kind == "banner") banner = &i;
            return banner && banner->text.starts_with("Your settings file couldn't be read") &&
                   banner->text.find("line 7") != std::string::npos;
        })) << file_text(d.config_file());
        if (!signed_out) EXPECT_TRUE(has_text(d.last_frame(), "Signed in as kim@example.com"));
        d.request_close();
        ASSERT_EQ(d.wait_exit(), 0);
    }
}

// The keyboard reaches every control: Tab moves the focus ring in drawing order (the window
// scrolls to it), Space or Enter acts as a click would.
TEST_F(SettingsWindowTest, TabReachesControlsAndSpaceOrEnterActivatesThem) {
    d.start();
    // The label the ring is on ("" without a ring).
    auto focused = [](const UiFrame& f) {
        for (const auto& it : f.items)
            if (it.kind == "focus") return it.label;
        return std::string();
    };
    // Presses Tab until the ring is on `label`; each press waits for the ring to leave the label it
    // was on (the frames that scroll to it keep the label, so no press is counted twice).
    auto tab_to = [&](const std::string& label) {
        std::string at = focused(d.last_frame());
        for (int i = 0; i < 60 && at != label; ++i) {
            d.key("Tab");
            auto moved = d.wait_frame([&](const UiFrame& f) { return !focused(f).empty() && focused(f) != at; });
            if (!moved) return false;
            at = focused(*moved);
        }
        return at == label;
    };
    struct Case {
        std::string label, key;
        std::function<bool(const Config&)> done;
    };
    const Case cases[] = {
        {"Open link in browser", "space", [](const Config& c) { return c.upload.open_in_browser; }},
        {"Clear", "Return", [](const Config& c) { return c.hotkeys.alternate.empty(); }},
        {"Show a thumbnail after each capture", "Return", [](const Config& c) { return !c.upload.thumbnail; }},
        {"Dark", "space", [](const Config& c) { return c.appearance.theme == "dark"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(tab_to(c.label));
        // The window scrolls to the ring.
        EXPECT_TRUE(d.wait_frame([&](const UiFrame& f) {
            for (const auto& it : f.items)
                if (it.kind == "focus") return it.label == c.label && it.y >= 0 && it.y + it.h <= f.height;
            return false;
        })) << [&] {
            std::string s;
            for (const auto& it : d.last_frame().items)
                if (it.kind == "focus") s += it.label + " " + std::to_string(it.y) + " " + std::to_string(it.h);
            return s + " / " + std::to_string(d.last_frame().height);
        }();
        d.key(c.key);
        EXPECT_TRUE(wait_until([&] { return c.done(stored()); }, 3s));
    }
    // Shift+Tab goes back the same way.
    auto focus_on = [&](const std::string& label) {
        return d.wait_frame([&](const UiFrame& f) { return focused(f) == label; }).has_value();
    };
    d.key("Tab");
    ASSERT_TRUE(focus_on("Light"));
    d.key("shift+Tab");
    EXPECT_TRUE(focus_on("Dark"));
}

// At the narrowest width, long texts stay inside their card and clear of their row's control: a
// long e-mail and the unreachable-server hint beside "Open Veltrane Cloud", a shortcut of many
// words beside its label, a long registered path under the Claude Code row.
TEST_F(SettingsWindowTest, LongTextsStayInsideTheirCardsAndClearOfTheControls) {
    const std::string email = std::string(60, 'k') + "@example.com";
    std::string many = "Ctrl";
    for (int i = 0; i < 400; ++i) many += "+Alt";
    put_file(d.config_file(), "onboarded = true\n[account]\ntoken = \"t\"\nemail = \"" + email +
                                  "\"\n[hotkeys]\ncapture = \"" + many + "+K\"\n");
    d.env.push_back("VELTRANE_SERVER=http://127.0.0.1:9");
    d.set_tool("claude", "echo '    Command: /opt/" + std::string(120, 'p') + "/veltrane-mcp'\n");
    d.start();
    auto ids = run_capture({"xdotool", "search", "--pid", std::to_string(d.pid())});
    ASSERT_TRUE(ids && !ids->out.empty());
    for (std::string_view rest = ids->out; !rest.empty();) {
        const std::string id(rest.substr(0, rest.find('\n')));
        rest.remove_prefix(std::min(rest.size(), id.size() + 1));
        (void)run_capture({"xdotool", "windowsize", id, "560", "800"});
    }
    auto item = [](const UiFrame& f, std::string_view kind, std::string_view prefix) -> const UiItem* {
        for (const auto& i : f.items)
            if (i.kind == kind && i.label.starts_with(prefix)) return &i;
        return nullptr;
    };
    const auto f = d.wait_frame([&](const UiFrame& f) {
        return f.width == 560 && item(f, "hint", "couldn't reach the Veltrane server") &&
               item(f, "text", "It points to");
    });
    ASSERT_TRUE(f);
    // The card's inside: 28 points of window margin and 16 of card margin on each side.
    const float inner_right = 560.0f - 28.0f - 16.0f;
    const UiItem* button = item(*f, "menu_row", "Open Veltrane Cloud");
    const UiItem* recorder = item(*f, "recorder", "recorder-capture");
    ASSERT_TRUE(button && recorder);
    struct Case {
        const char* kind;
        const char* prefix;
        float right_limit;
    } cases[] = {
        {"label", "Signed in as", button->x},
        {"hint", "couldn't reach the Veltrane server", button->x},
        {"label", "Take screenshot", recorder->x},
        {"text", "It points to", inner_right},
        {"recorder", "recorder-capture", inner_right},
    };
    for (const Case& c : cases) {
        const UiItem* i = item(*f, c.kind, c.prefix);
        ASSERT_TRUE(i) << c.prefix;
        EXPECT_LE(i->x + i->w, c.right_limit + 0.5f) << c.prefix << ": " << i->x << " + " << i->w;
    }
    EXPECT_TRUE(item(*f, "label", "Signed in as")->text.ends_with("…"));
}

TEST_F(SettingsWindowTest, DarkIsAppliedAndStoredAtOnce) {
    Config light;
    light.appearance.theme = "light";
    ASSERT_TRUE(save_config(light));
    d.start();
    ASSERT_TRUE(wait_until([&] { return d.pixel(4, 4) == 0xF4F4F5; }));
    d.click("menu_row", "Dark");
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return stored().appearance.theme == "dark"; }, 2s));
    EXPECT_LT(since(clicked), 0.45);  // not through the half-second automatic save
    EXPECT_TRUE(wait_until([&] { return d.pixel(4, 4) == 0x0E0E10; })) << std::hex << d.pixel(4, 4);
    EXPECT_TRUE(d.wait_frame([](const UiFrame& f) { return f.find("Dark", "selected") != nullptr; }));
}

// The recorder: the marker holds the process id while it records; the keyboard is held, so a key
// that another client has grabbed still reaches it.
TEST_F(SettingsWindowTest, RecorderTakesRefusesAndCancels) {
    d.start();
    const fs::path marker = d.support() / "recording-shortcut";

    std::optional<OtherClientGrab> other(std::in_place, "5", OtherClientGrab::SUPER_SHIFT);

    d.click("recorder", "recorder-capture");
    ASSERT_TRUE(wait_until([&] { return file_text(marker) == std::to_string(d.pid()); }));
    ASSERT_TRUE(frame_has("Press keys…"));
    d.key("super+shift+5");
    ASSERT_TRUE(wait_until([&] { return stored().hotkeys.capture == "Shift+Cmd+5"; }, 3s));
    EXPECT_FALSE(fs::exists(marker));
    other.reset();
    // The file keeps "Cmd"; the window names the key as this system does.
    EXPECT_TRUE(frame_has("Shift+Super+5"));
    EXPECT_TRUE(frame_has("Use Super+Shift+9"));

    // A bare key is refused with its hint; the shortcut stays.
    d.click("recorder", "recorder-capture");
    ASSERT_TRUE(frame_has("Press keys…"));
    d.key("5");
    ASSERT_TRUE(frame_has(std::string(settings::NEEDS_MODIFIER)));
    EXPECT_FALSE(fs::exists(marker));

    // Escape cancels without a message.
    d.click("recorder", "recorder-alternate");
    ASSERT_TRUE(frame_has("Press keys…"));
    d.key("Escape");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        return !has_text(f, "Press keys…") && !has_text(f, std::string(settings::NEEDS_MODIFIER));
    }));
    EXPECT_FALSE(fs::exists(marker));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(stored().hotkeys.capture, "Shift+Cmd+5");
    EXPECT_EQ(stored().hotkeys.alternate, "Ctrl+Shift+X");

    // A change held back by a recording is written when the window closes, and the marker goes.
    d.click("recorder", "recorder-capture");
    ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }));
    d.click("toggle_switch", "Copy link to clipboard");
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        const UiItem* t = f.find("Copy link to clipboard", "toggle_switch");
        return t && t->text == "off";
    }));
    std::this_thread::sleep_for(700ms);  // past the save delay: the recording holds the save back
    EXPECT_TRUE(stored().upload.copy_link);
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);
    EXPECT_FALSE(stored().upload.copy_link);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SettingsWindowTest, StatusLinesFollowTheTraysFile) {
    d.start();
    EXPECT_TRUE(frame_has("Start Veltrane from the tray to activate"));
    put_file(d.support() / "hotkeys-status.txt", "capture=ok\nalternate=taken\n");
    EXPECT_TRUE(frame_has("● Active"));
    EXPECT_TRUE(frame_has("● Already used by another app — pick a different one"));
    put_file(d.support() / "hotkeys-status.txt", "capture=couldn't use it: no such key\n");
    EXPECT_TRUE(frame_has("● couldn't use it: no such key"));

    // A new shortcut does not show the old one's status: until the tray writes again it is not active.
    d.click("link_text", "Clear");
    ASSERT_TRUE(wait_until([&] { return stored().hotkeys.alternate.empty(); }, 3s));
    d.click("recorder", "recorder-alternate");
    d.key("ctrl+alt+p");
    ASSERT_TRUE(wait_until([&] { return stored().hotkeys.alternate == "Ctrl+Alt+P"; }, 3s));
    // Saved, but the tray has not answered for it yet: not in effect, and not "start the tray"
    // either. (The frame that saved drew its lines before the save: two frames on they follow it.)
    const long seen = d.last_frame().frame;
    EXPECT_TRUE(d.wait_frame([&](const UiFrame& f) {
        return f.frame > seen + 1 && f.find("Not saved yet", "alternate_status") != nullptr;
    }));
    put_file(d.support() / "hotkeys-status.txt", "capture=ok\nalternate=ok\n");
    // (written after the save: it counts)
    EXPECT_TRUE(d.wait_frame([](const UiFrame& f) {
        const UiItem* a = f.find("● Active", "alternate_status");
        return a != nullptr;
    }));
}

TEST_F(SettingsWindowTest, OpenAtLoginAndTheSettingsFileLink) {
    d.start();
    const fs::path agent = d.home() / "Library" / "LaunchAgents" / "app.veltrane.Veltrane.plist";
    d.click("toggle_switch", "Open at login");
    ASSERT_TRUE(wait_until([&] { return fs::exists(agent); }));
    EXPECT_TRUE(fs::exists(d.home() / ".config" / "autostart"));
    d.click("toggle_switch", "Open at login");
    ASSERT_TRUE(wait_until([&] { return !fs::exists(agent); }));

    d.click("link_text", "Open");
    ASSERT_TRUE(wait_until([&] { return file_text(d.tool_log("xdg-open")) == d.config_file().string() + "\n"; }))
        << file_text(d.tool_log("xdg-open"));
}

// VELTRANE_PERF, even empty, turns both traces on: scrolling frames' times, and scroll offsets in
// whole pixels (one wheel click is 54 points); without it neither file is written.
TEST_F(SettingsWindowTest, PerformanceTracesFollowTheWheel) {
    const fs::path perf = d.home() / "veltrane-perf.txt", offsets = d.home() / "veltrane-offsets.txt";
    d.env.push_back("VELTRANE_PERF=");
    d.start();
    d.wheel(2);
    // Two clicks may land in one frame or in two.
    ASSERT_TRUE(wait_until([&] {
        const std::string t = file_text(offsets);
        return t == "0.00 54.00 108.00" || t == "0.00 108.00";
    })) << file_text(offsets);
    EXPECT_TRUE(wait_until([&] { return !file_text(perf).empty(); }));
    for (char c : file_text(perf)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ' ');
    d.request_close();
    ASSERT_EQ(d.wait_exit(), 0);

    fs::remove(perf);
    fs::remove(offsets);
    d.env.pop_back();
    d.start();
    d.wheel(2);
    ASSERT_TRUE(d.wait_frame([](const UiFrame& f) {
        const UiItem* title = f.find("Settings", "title");
        return title && title->y < 0;
    }));
    EXPECT_FALSE(fs::exists(perf));
    EXPECT_FALSE(fs::exists(offsets));
}
