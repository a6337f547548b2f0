#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "base/text.h"
#include "tray/tray_e2e.h"
#include "update/update_support.h"
#include "base/version.h"
// Xlib last: its macros clash with names above.
#include "ui_kit/window_driver.h"
#include "fixture/window_manager.h"
#include "fixture/x_props.h"
#include "platform/x11.h"
#include "fixture/test_window.h"
#include "platform/xlib.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// An X error handler is a plain function pointer that can't capture a local variable, so
// key_is_free gets its answer through this global.
bool g_grab_failed = false;

const nlohmann::json SUBMENU = nlohmann::json::array(
    {{{"text", "In 3 seconds"}}, {{"text", "In 5 seconds"}}, {{"text", "In 10 seconds"}}, {{"separator", true}},
     {{"text", "Custom\u2026"}}});

// Builds the expected menu in display order; the comparison is between arrays, so order and
// separators count too. Signing in adds one item, at index 4.
nlohmann::json menu_json(bool signed_in) {
    nlohmann::json m = nlohmann::json::array();
    m.push_back({{"text", "Take screenshot"}});
    m.push_back({{"text", "Take screenshot in\u2026"}, {"submenu", SUBMENU}});
    m.push_back({{"separator", true}});
    m.push_back({{"text", "Recent screenshots\u2026"}});
    if (signed_in) m.push_back({{"text", "Open Veltrane Cloud"}});
    m.push_back({{"text", "Open screenshots folder"}});
    m.push_back({{"text", "Settings\u2026"}});
    m.push_back({{"separator", true}});
    m.push_back({{"text", "Quit Veltrane"}});
    return m;
}

// A line counts once its line feed is there: "a\nb" gives just "a". A log read while its last line
// is still being written thus yields no half line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// WM_CLASS ("instance", "class") of the embedded window (it carries _XEMBED_INFO) of process `pid`.
std::vector<std::string> embedded_window_class(pid_t pid) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    // The 32-bit property is set (to `want` unless that is negative).
    auto has = [&](Window w, const char* prop, long want) {
        const auto items = window_longs(d, w, prop, AnyPropertyType, 2);
        return !items.empty() && (want < 0 || static_cast<long>(items[0]) == want);
    };
    std::vector<std::string> found;
    std::vector<Window> todo{DefaultRootWindow(d)};
    while (!todo.empty() && found.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        if (has(w, "_NET_WM_PID", pid) && has(w, "_XEMBED_INFO", -1)) {
            XClassHint hint{};
            if (XGetClassHint(d, w, &hint)) {
                found = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n)) todo.insert(todo.end(), children, children + n);
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

std::size_t lines_equal(const fs::path& file, const std::string& line) {
    const auto all = lines_of(file_text(file));
    return std::size_t(std::count(all.begin(), all.end(), line));
}

TEST(TrayE2E, FirstStartEmbedsRegistersBothShortcutsAndOpensTheWelcome) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    ASSERT_TRUE(t.wait_count("--welcome", 1));
    EXPECT_EQ(file_text(t.support() / "hotkeys-status.txt"), "capture=ok\nalternate=ok\n");
    const auto log = lines_of(file_text(t.support() / "tray.log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(19), " hotkey capture = Cmd+Shift+9: Ok(())");
    EXPECT_EQ(log[1].substr(19), " hotkey alternate = Ctrl+Shift+X: Ok(())");
    const auto s = t.state();
    EXPECT_EQ(s["tooltip"], "Veltrane \u2014 Super+Shift+9 or Ctrl+Shift+X to take a screenshot");
    EXPECT_EQ(s["menu"], menu_json(false));
    EXPECT_EQ(embedded_window_class(t.tray_pid()), (std::vector<std::string>{"veltrane", "veltrane"}));
}

TEST(TrayE2E, SignedInAndOnboardedShowsTheCloudItemAndNoWelcome) {
    TrayProcess t;
    t.write_config("Cmd+Shift+9", "Ctrl+Shift+X", /*onboarded=*/true, "token");
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    EXPECT_EQ(t.state()["menu"], menu_json(true));
    EXPECT_EQ(t.count("--welcome"), 0u);
}

// The account refresh at start reaches the server through a helper process: the tray itself
// never maps the HTTP client.
TEST(TrayE2E, TheTraysRequestsGoThroughAHelperProcess) {
    const std::string program = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    if (!fs::exists(program)) GTEST_SKIP() << "veltrane is not built in this tree";
    FixtureServer server;
    server.server().Get("/api/me", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"email":"someone@example.com"})", "application/json");
    });
    server.start();
    TrayProcess t;
    t.write_config("Cmd+Shift+9", "Ctrl+Shift+X", /*onboarded=*/true, "token");
    const fs::path spawned = t.file("spawn.log");
    t.start_host();
    t.start(program, {"VELTRANE_SERVER=" + server.url(), "VELTRANE_TEST_SPAWN_LOG=" + spawned.string()});
    const auto asked = server.wait_for_requests(1, 10s);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/api/me");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer token");
    EXPECT_EQ(lines_equal(spawned, "--http-request"), 1u);
    const std::string maps = file_text(fs::path("/proc") / std::to_string(t.tray_pid()) / "maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("veltrane-net"), std::string::npos);
    EXPECT_EQ(maps.find("libcurl"), std::string::npos);
}

TEST(TrayE2E, AKeyHeldByAnotherClientIsTakenAndLeftOutOfTheTooltip) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const KeyCode nine = XKeysymToKeycode(other, XStringToKeysym("9"));
    // X treats Caps Lock and Num Lock as part of a key combination, and Num Lock is usually Mod2.
    // The grab is therefore made four times, so the key is held whatever the state of the locks.
    for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other, nine, ShiftMask | Mod4Mask | lock, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
    // Xlib buffers requests. Without this round trip the tray could start and take the key before
    // the server has seen these grabs.
    XSync(other, False);
    TrayProcess t;
    t.start_host();
    t.start();
    EXPECT_TRUE(t.wait_until_status("capture=taken\nalternate=ok\n"));
    EXPECT_EQ(t.state()["tooltip"], "Veltrane \u2014 Ctrl+Shift+X to take a screenshot");
    // Closing the connection gives up its grabs, so it has to stay open until the tooltip has been
    // checked.
    XCloseDisplay(other);
}

TEST(TrayE2E, TheShortcutAsksTheStandbyOnceAndANewStandbyFollows) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    xdotool({"key", "super+shift+9"});
    ASSERT_TRUE(t.wait_count("capture", 1));
    // A second press while that overlay serves its capture is dropped. The overlay is let go only
    // once the tray has handled the presses: one it reads after the overlay has ended asks anew.
    xdotool({"key", "ctrl+shift+x"});
    xdotool({"key", "super+shift+9", "super+shift+9"});
    ASSERT_TRUE(t.wait_state([](auto& s) { return s.value("presses", 0) >= 4; })) << t.state().dump();
    std::ofstream(t.release_file()) << "";
    ASSERT_TRUE(t.wait_count("served", 1));
    ASSERT_TRUE(t.wait_count("--standby", 2));
    EXPECT_EQ(t.count("capture"), 1u);
    EXPECT_EQ(t.pids_of("capture")[0], t.pids_of("--standby")[0]);
}

// True when this client can grab the key now, i.e. no other client holds it; the grab is let go.
bool key_is_free(const char* keysym, unsigned mods) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
    bool free = true;
    // XGrabKey returns no useful status; a conflict arrives later as an error event, and Xlib's
    // default handler would end the test program.
    auto handler = XSetErrorHandler(+[](Display*, XErrorEvent*) -> int {
        g_grab_failed = true;
        return 0;
    });
    // A failure seen by an earlier call would otherwise still be set.
    g_grab_failed = false;
    XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab, so its error, if there is one, has arrived
    // before the flag is read.
    XSync(d, False);
    free = !g_grab_failed;
    // Releases a grab of this client alone; when another client holds the key, its grab stays.
    XUngrabKey(d, code, mods, DefaultRootWindow(d));
    XSync(d, False);
    // The old handler returns after the second sync, so errors from the ungrab still meet the
    // temporary one.
    XSetErrorHandler(handler);
    XCloseDisplay(d);
    return free;
}

TEST(TrayE2E, ASettingsEditReRegistersAndTheRecorderMarkerPausesAndResumes) {
    TrayProcess t;
    t.write_config("Cmd+Shift+9", "Ctrl+Shift+X");
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_until_status("capture=ok\nalternate=ok\n"));
    t.write_config("Ctrl+Alt+K", "");
    EXPECT_TRUE(t.wait_until_status("capture=ok\n", 2s)) << "not re-registered within 2 s";
    EXPECT_TRUE(t.wait_state([](auto& s) { return s["tooltip"] == "Veltrane \u2014 Ctrl+Alt+K to take a screenshot"; }));
    EXPECT_FALSE(key_is_free("k", ControlMask | Mod1Mask));
    EXPECT_TRUE(key_is_free("9", ShiftMask | Mod4Mask)) << "the old shortcut was let go";

    // The settings window (here: this process) records a shortcut.
    std::ofstream(t.support() / "recording-shortcut") << ::getpid();
    EXPECT_TRUE(wait_until([] { return key_is_free("k", ControlMask | Mod1Mask); }, 2s));
    // Taken back: the tray logs a new registration. The key is tried only after that, since a
    // probe's brief grab while the tray grabs it again makes the tray's grab fail as taken.
    const std::string ours = " hotkey capture = Ctrl+Alt+K: ";
    auto attempts = [&] {
        std::vector<std::string> found;
        for (const auto& l : lines_of(file_text(t.support() / "tray.log")))
            if (l.size() > 19 && l.substr(19).starts_with(ours)) found.push_back(l.substr(19 + ours.size()));
        return found;
    };
    ASSERT_EQ(attempts().size(), 1u);
    fs::remove(t.support() / "recording-shortcut");
    EXPECT_TRUE(wait_until([&] { return attempts().size() == 2; }, 2s)) << "not taken back within 2 s";
    EXPECT_EQ(attempts().back(), "Ok(())");
    EXPECT_EQ(file_text(t.support() / "hotkeys-status.txt"), "capture=ok\n");
    EXPECT_FALSE(key_is_free("k", ControlMask | Mod1Mask));
}

TEST(TrayE2E, ALeftClickOpensNoMenuAControlClickAndARightClickDo) {
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right click" : "Control-click");
        TrayProcess t;
        t.start_host();
        t.start();
        t.click_icon(1);
        const auto [x, y] = t.icon_centre();
        if (right) t.click_icon(3);
        else xdotool({"mousemove", std::to_string(x), std::to_string(y), "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
        ASSERT_TRUE(t.wait_state([](auto& s) { return s.value("popups", 0) >= 1; }));
        // Both clicks were handled in order: only the second one opened the menu.
        EXPECT_EQ(t.state()["popups"], 1);
        xdotool({"key", "Escape"});
    }
}

TEST(TrayE2E, InThreeSecondsCapturesOnceAboutThreeSecondsLater) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    // Taken before the menu is used, so the time spent choosing counts as well. The measured wait
    // can come out longer than the delay but not shorter, and the lower bound allows 100 ms of
    // tolerance.
    const auto chosen = std::chrono::steady_clock::now();
    t.choose({"Take screenshot in\u2026", "In 3 seconds"});
    ASSERT_TRUE(t.wait_state([](auto& s) { return s["tooltip"] == "Veltrane \u2014 screenshot in 3 seconds"; }));
    ASSERT_TRUE(t.wait_count("capture", 1, 6s));
    const auto waited = std::chrono::steady_clock::now() - chosen;
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6s);
    // Once the countdown is over, its tooltip must give way to another.
    EXPECT_TRUE(t.wait_state([](auto& s) { return s["tooltip"] != "Veltrane \u2014 screenshot in 3 seconds"; }));
    std::ofstream(t.release_file()) << "";
    ASSERT_TRUE(t.wait_count("--standby", 2));
    EXPECT_EQ(t.count("capture"), 1u);
}

TEST(TrayE2E, TakeScreenshotAsksTheStandbyOnceTheMenuHasGone) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    t.choose({"Take screenshot"});
    ASSERT_TRUE(t.wait_count("capture", 1));
    // No menu window is left on the screen for the overlay to freeze.
    auto menus = run_capture({"xdotool", "search", "--onlyvisible", "--class", "tray_harness"});
    // The message is evaluated on failure alone, and a failure implies that `menus` holds a value,
    // so reading it there is fine.
    EXPECT_TRUE(!menus || menus->out.empty()) << menus->out;
}

TEST(TrayE2E, CustomUsesTheDelayWindowsAnswer) {
    TrayProcess t;
    t.start_host();
    // The empty program name leaves the choice to the fixture, and the variable makes the delay
    // window answer by itself.
    t.start("", {"TRAY_HARNESS_DELAY=1"});
    ASSERT_TRUE(t.wait_count("--standby", 1));
    t.choose({"Take screenshot in\u2026", "Custom\u2026"});
    ASSERT_TRUE(t.wait_count("--delay", 1));
    ASSERT_TRUE(t.wait_count("capture", 1, 5s));
    // The ended delay window was reaped: no zombie child of the tray is left.
    const pid_t delay = t.pids_of("--delay")[0];
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(delay)); }, 3s));
}

TEST(TrayE2E, KillingTheTrayEndsItsStandby) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    // SIGKILL leaves the tray no chance to clean up, so its standby has to end without being told
    // by it.
    t.kill_tray(SIGKILL);
    EXPECT_TRUE(t.wait_count("standby-end", 1));
}

TEST(TrayE2E, QuitEndsTheTrayAndItsStandbyAndLeavesTheSettingsWindow) {
    TrayProcess t;
    t.start_host();
    t.start();
    ASSERT_TRUE(t.wait_count("--standby", 1));
    t.choose({"Settings\u2026"});
    ASSERT_TRUE(t.wait_count("--settings", 1));
    t.choose({"Settings\u2026"});  // one settings window at a time
    t.choose({"Quit Veltrane"});
    EXPECT_EQ(t.wait_exit(), 0);
    // The standby may take a moment to go, so its end is polled for. The settings window has to be
    // alive still, after the tray has exited.
    const pid_t standby = t.pids_of("--standby")[0];
    EXPECT_TRUE(wait_until([&] { return !process_alive(standby); }));
    EXPECT_TRUE(process_alive(t.pids_of("--settings")[0]));
    // Counted after the tray's exit, when it can't start another settings window.
    EXPECT_EQ(t.count("--settings"), 1u);
}

TEST(TrayE2E, QuitInstallsAReadyUpdateWithoutReopening) {
    TrayProcess t;
    const fs::path app = make_bundle(t.home() / "Applications", std::string(APP_VERSION), "current");
    const fs::path exe = app / "Contents" / "MacOS" / "veltrane";
    fs::copy_file(std::string(VELTRANE_BINARY_DIR) + "/bin/tray_harness", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    const fs::path updates = t.support() / "updates";
    put_file(updates / "Veltrane.zip", bundle_zip("9.9.9", "new"));
    put_file(updates / "state.json", update_state_json(State{"9.9.9", (updates / "Veltrane.zip").string(), "", 0}));
    const fs::path relaunch = t.home() / "relaunch.log";

    t.start_host();
    t.start(exe.string(), {"VELTRANE_TEST_RELAUNCH_LOG=" + relaunch.string()});
    ASSERT_TRUE(t.wait_state([](auto& s) { return s["menu"][0].value("text", "") == "Restart to update (9.9.9)"; }));
    t.choose({"Quit Veltrane"});
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(file_text(relaunch), app.string() + "\n");
    EXPECT_NE(file_text(app / "Contents" / "Info.plist").find("9.9.9"), std::string::npos);
}

TEST(TrayE2E, TheProgramItselfRunsTheTrayAndReplacesAUsedStandby) {
    const std::string program = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    if (!fs::exists(program)) GTEST_SKIP() << "veltrane is not built in this tree";
    TrayProcess t;
    const fs::path spawned = t.file("spawn.log");
    t.start_host();
    t.start(program, {"VELTRANE_TEST_SPAWN_LOG=" + spawned.string()});
    ASSERT_TRUE(wait_until([&] { return lines_equal(spawned, "--standby") == 1; }));
    EXPECT_EQ(lines_equal(spawned, "--welcome"), 1u);
    // The overlay serves the capture until it is dismissed (a stand-in one ends by itself); then a
    // new standby takes its place.
    auto replaced = [&](std::size_t standbys) {
        return wait_until([&] {
            if (lines_equal(spawned, "--standby") == standbys) return true;
            xdotool({"key", "Escape"});
            return false;
        });
    };
    xdotool({"key", "super+shift+9"});
    ASSERT_TRUE(replaced(2)) << file_text(spawned);

    // "Custom…" opens the real delay window; Return starts the value it read from its file, and
    // the capture it answers comes a second later.
    std::ofstream(t.support() / "custom-delay.txt") << "1";
    t.choose({"Take screenshot in\u2026", "Custom\u2026"});
    std::string window;
    ASSERT_TRUE(wait_until([&] {
        auto found = run_capture({"xdotool", "search", "--onlyvisible", "--name", "Take screenshot in"});
        if (!found || found->out.empty()) return false;
        window = found->out.substr(0, found->out.find('\n'));
        return true;
    })) << "no delay window";
    xdotool({"windowfocus", window});
    const auto answered = std::chrono::steady_clock::now();
    xdotool({"key", "Return"});
    EXPECT_TRUE(replaced(3)) << file_text(spawned);
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 900ms);
    EXPECT_EQ(lines_equal(spawned, "--delay"), 1u);
    t.choose({"Quit Veltrane"});
    EXPECT_EQ(t.wait_exit(), 0);
}

// The frames that the windows of one process tree logged, newest last.
std::vector<UiFrame> ui_frames(const fs::path& log) {
    std::vector<UiFrame> out;
    for (const auto& line : lines_of(file_text(log)))
        if (auto f = parse_ui_line(line)) out.push_back(std::move(*f));
    return out;
}

// Searches backwards, so a window that was redrawn answers with its latest matching state. The
// frame is returned by copy because the list ends with this call.
std::optional<UiFrame> last_frame_where(const fs::path& log, const std::function<bool(const UiFrame&)>& pred) {
    auto frames = ui_frames(log);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (pred(*it)) return *it;
    return std::nullopt;
}

// Reads the size from the fixed start of a PNG: 8 bytes of signature, 4 of chunk length and 4 of
// chunk type, then width at 16 and height at 20. Shorter or foreign data gives no value.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        // PNG numbers are big-endian: 00 00 01 2C is 256 + 44 = 300. The casts to unsigned char
        // matter because a plain char may be negative, and its sign would then fill the upper
        // bits.
        return std::uint32_t((unsigned char)bytes[at]) << 24 | std::uint32_t((unsigned char)bytes[at + 1]) << 16 |
               std::uint32_t((unsigned char)bytes[at + 2]) << 8 | std::uint32_t((unsigned char)bytes[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

// True while a viewable top-level window covers the whole screen.
bool screen_covered() {
    // Looks at the root's direct children and requires the window to be viewable, as size alone
    // would also match a screen-sized window that is still unmapped.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    bool covered = false;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !covered; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.x <= 0 && a.y <= 0 &&
                a.width >= DisplayWidth(d, 0) && a.height >= DisplayHeight(d, 0))
                covered = true;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return covered;
}

void click_at(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

TEST(TrayE2E, TheWholeRoadFromTheShortcutToRecentScreenshots) {
    const std::string program = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    ASSERT_TRUE(fs::exists(program));
    TrayProcess t;
    t.write_config("Cmd+Shift+9", "Ctrl+Shift+X");
    const fs::path ui = t.file("ui.log"), spawned = t.file("spawn.log");
    (void)run_capture({"xsetroot", "-solid", "#336699"});
    t.start_host();
    t.start(program, {"VELTRANE_TEST_SPAWN_LOG=" + spawned.string(), "VELTRANE_TEST_UI_LOG=" + ui.string(),
                      "VELTRANE_THEME=light"});
    ASSERT_TRUE(wait_until([&] { return lines_equal(spawned, "--standby") == 1; }));

    // The shortcut freezes the screen under the overlay: a window over the whole screen is mapped
    // (the waiting standby is already screen-sized, but unmapped).
    ASSERT_TRUE(wait_until([&] {
        xdotool({"key", "super+shift+9"});
        return wait_until(screen_covered, 2s);
    }, 20s)) << "no overlay";
    xdotool({"mousemove", "200", "200", "mousedown", "1"});
    xdotool({"mousemove", "350", "300"});
    xdotool({"mousemove", "500", "400", "mouseup", "1"});
    xdotool({"key", "ctrl+c"});

    // The selection, 300 x 200, is on the clipboard as a PNG.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    EXPECT_TRUE(wait_until([&] {
        auto png = run_capture({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
        if (png && png->status == 0) size = png_size(png->out);
        return size.has_value();
    })) << "no PNG on the clipboard";
    if (size) EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{300, 200}));

    // The thumbnail window appears; its "Recent screenshots" button opens the history window,
    // which lists the capture.
    const std::string button = "Show in Recent screenshots";
    std::optional<UiFrame> thumb;
    ASSERT_TRUE(wait_until([&] {
        thumb = last_frame_where(ui, [&](const UiFrame& f) { return f.width == 256 && f.find(button); });
        return thumb.has_value();
    })) << "no thumbnail window";
    const UiItem* b = thumb->find(button);
    click_at(thumb->window_x + int(b->x + b->w / 2), thumb->window_y + int(b->y + b->h / 2));
    EXPECT_TRUE(wait_until([&] {
        return last_frame_where(ui, [](const UiFrame& f) {
                   return f.find("Recent screenshots", "title") &&
                          std::any_of(f.items.begin(), f.items.end(), [](auto& i) { return i.kind == "heading"; });
               }).has_value();
    })) << "no history window listing the capture";
    std::size_t pngs = 0;
    for (auto& e : fs::directory_iterator(t.support() / "history")) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, 1u);

    // The windows the road opened are this test's to close.
    auto windows = run_capture({"xdotool", "search", "--onlyvisible", "--classname", "veltrane"});
    if (windows)
        for (const auto& w : lines_of(windows->out)) {
            auto pid = run_capture({"xdotool", "getwindowpid", w});
            if (pid && pid->status == 0 && !pid->out.empty()) ::kill(std::stoi(pid->out), SIGKILL);
        }
}

}  // namespace

namespace {

// Without a system tray the tray says so once, on standard error and in "tray.log", naming the
// shortcut; when a tray starts later, the icon embeds and nothing more is said.
TEST(TrayE2E, WithoutASystemTrayItSaysSoOnceAndEmbedsWhenOneComes) {
    TrayProcess t;
    t.start("", {}, /*wait_embedded=*/false);
    const std::string said = "no system tray found: the Veltrane icon will appear when one starts; meanwhile "
                             "Super+Shift+9 or Ctrl+Shift+X takes a screenshot";
    auto times = [&](const fs::path& file) {
        const std::string text = file_text(file);
        std::size_t n = 0;
        for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return times(t.support() / "tray.log") == 1; }, 20s)) << file_text(t.support() / "tray.log");
    EXPECT_TRUE(wait_until([&] { return times(t.stderr_file()) == 1; })) << file_text(t.stderr_file());
    EXPECT_FALSE(t.state().value("embedded", true));
    t.start_host();
    EXPECT_TRUE(t.wait_state([](const nlohmann::json& s) { return s.value("embedded", false); }));
    EXPECT_EQ(times(t.support() / "tray.log"), 1u);
    EXPECT_EQ(times(t.stderr_file()), 1u);
}

// The client window the window manager has made active.
Window active_window(Display* d) {
    auto w = veltrane::testing::window_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return w.size() == 1 ? static_cast<Window>(w[0]) : None;
}

// Asks the window manager to activate `w` (source: a pager, which openbox always obeys).
void activate(Display* d, Window w) {
    veltrane::testing::send_wm_message(d, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
}

Window window_titled(Display* d, const std::string& title) {
    for (unsigned long w : veltrane::testing::window_longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
        if (auto name = window_name(d, static_cast<Window>(w)); name && *name == title) return w;
    return None;
}

// "Settings…" and "Recent screenshots…" chosen while their window is open behind another bring
// that window to the front, under a window manager.
TEST(TrayE2E, SettingsAndRecentBringTheirOpenWindowToTheFront) {
    const std::string program = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    if (!fs::exists(program)) GTEST_SKIP() << "veltrane is not built in this tree";
    TrayProcess t;
    auto wm = WindowManager::start(t.file("wm"));
    ASSERT_TRUE(wm) << "openbox did not start";
    t.write_config("Cmd+Shift+9", "Ctrl+Shift+X");
    const fs::path spawned = t.file("spawn.log"), ui = t.file("ui.log");
    t.start_host();
    t.start(program, {"VELTRANE_TEST_SPAWN_LOG=" + spawned.string(), "VELTRANE_TEST_UI_LOG=" + ui.string()});
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    for (const auto& [item, title] : {std::pair<std::string, std::string>{"Settings\u2026", "Veltrane Settings"},
                                      {"Recent screenshots\u2026", "Recent screenshots \u2014 Veltrane"}}) {
        t.choose({item});
        Window w = None;
        ASSERT_TRUE(wait_until([&] { return (w = window_titled(d, title)) != None && active_window(d) == w; }, 20s))
            << title;
        // Shown once it has drawn: its own request to be made active (sent as it is shown, before
        // its first frame) must not come after the cover's.
        XWindowAttributes size{};
        ASSERT_TRUE(XGetWindowAttributes(d, w, &size));
        ASSERT_TRUE(wait_until([&] {
            return last_frame_where(ui, [&](const UiFrame& f) { return f.width == size.width && f.height == size.height; })
                .has_value();
        }, 20s)) << title << ": no frame drawn";
        // Over the window, not over the tray icon in the bottom-right corner.
        veltrane::testing::TestWindow cover(d, 0, 0, 1600, 900, 0x808080, "cover");
        // A new window is focused at openbox's discretion (its focus-stealing rules weigh user
        // times): ask for the cover's activation as a pager would, until it is the active one.
        ASSERT_TRUE(wait_until([&] {
            if (active_window(d) == cover.id()) return true;
            activate(d, cover.id());
            return false;
        })) << title;
        t.choose({item});
        EXPECT_TRUE(wait_until([&] { return active_window(d) == w; })) << title << " stayed behind";
        EXPECT_EQ(window_titled(d, title), w) << "a second window opened";
    }
    XCloseDisplay(d);
    // The windows this test opened.
    for (const char* title : {"Veltrane Settings", "Recent screenshots \u2014 Veltrane"})
        xdotool({"search", "--name", title, "windowkill"});
}

}  // namespace
