/*
 * Runs the tray's tick function in-process against fakes and checks what they recorded.
 * TrayHarness holds the pretend world as plain members (clocks, settings, recording marker,
 * started children), and the lambdas in its deps read those members when called, so a test changes
 * the world by assigning a member between two ticks. Menu choices and key presses are queued and
 * take effect at the next tick. The clock stands still unless a test moves it, which lets limits
 * be checked to the millisecond. start() has to run before a test ticks, picks a menu item or
 * looks at the app.
 */
#include <gtest/gtest.h>

#include "fixture/fixture_server.h"
#include "tray/tray_fakes.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// Compared whole with menu.texts(), so order and separators ("-") count. A submenu shows here by
// its parent's text alone.
const std::vector<std::string> MENU_SIGNED_OUT = {
    "Take screenshot", "Take screenshot in\u2026", "-", "Recent screenshots\u2026", "Open screenshots folder",
    "Settings\u2026", "-", "Quit Veltrane"};
const std::vector<std::string> MENU_SIGNED_IN = {
    "Take screenshot",      "Take screenshot in\u2026", "-", "Recent screenshots\u2026", "Open Veltrane Cloud",
    "Open screenshots folder", "Settings\u2026",         "-", "Quit Veltrane"};
// Names the shortcuts a default Config gives, so it is also what the tooltip returns to once the
// settings can't be read.
const std::string NORMAL_TOOLTIP = "Veltrane \u2014 Super+Shift+9 or Ctrl+Shift+X to take a screenshot";

// The lambdas below capture this harness's address, so an instance must stay where it was built: a
// copy's deps would still read and write the original.
struct TrayHarness {
    TempDir dir;
    FakeMenu menu;
    FakeHotkeys hotkeys;
    MonoTime now = MonoTime(1000h);
    SystemTime wall = SystemTime(std::chrono::seconds(1'800'000'000));
    std::vector<std::chrono::milliseconds> sleeps;
    // Assigning std::unexpected here makes the settings unreadable. To have a changed value read
    // again, the tests also change stamp or end a recording pause.
    Result<Config> config = Config{};
    std::optional<ConfigStamp> stamp = ConfigStamp{};
    std::optional<RecordingMarker> marker;
    // The app owns the handles and this list shares their states, so a child can still be
    // inspected after the app has dropped it.
    std::vector<std::shared_ptr<FakeChildState>> children;  // every child started, in order
    DelayTake delay_slot;
    int refreshes = 0;
    std::vector<std::string> urls;
    std::vector<fs::path> folders;
    std::vector<std::pair<fs::path, bool>> installs;
    bool install_ok = true;
    bool standby_starts = true;
    SharedOffer offer = std::make_shared<OfferSlot>();
    std::vector<std::string> log;
    TrayDeps deps;
    // Empty until start(). Declared after the fakes and deps, so it is destroyed before them.
    std::optional<TrayApp> app;
    std::vector<pid_t> fronted;  // bring_to_front's calls

    TrayHarness() {
        config->onboarded = true;
        deps.now = [this] { return now; };
        deps.wall_now = [this] { return wall; };
        deps.sleep = [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
        deps.hotkeys = &hotkeys;
        deps.menu = &menu;
        deps.load_config = [this] { return config; };
        deps.config_stamp = [this] { return stamp; };
        deps.recording_marker = [this] { return marker; };
        deps.register_hotkeys = [this](HotkeyService* s, std::optional<std::vector<HotkeyCombo>> prev) {
            HotkeyFiles files;
            files.load_config = [this] { return config; };
            files.status_path = [this] { return dir.path() / "hotkeys-status.txt"; };
            files.log = [this](const std::string& line) { log.push_back(line); };
            return register_hotkeys(s, std::move(prev), files);
        };
        deps.refresh_account = [this] { ++refreshes; };
        deps.open_url = [this](const std::string& u) { urls.push_back(u); };
        deps.open_folder = [this](const fs::path& p) { folders.push_back(p); };
        deps.install_update = [this](const fs::path& p, bool reopen) -> Status {
            // Recorded before the outcome is decided, so a failed attempt shows up in installs
            // too.
            installs.emplace_back(p, reopen);
            if (!install_ok) return fail("no");
            return {};
        };
        auto start = [this](const std::string& flag) {
            auto s = std::make_shared<FakeChildState>();
            s->pid = pid_t(100 + children.size());
            s->flag = flag;
            children.push_back(s);
            return s;
        };
        // start is copied into these lambdas because it is a local of the constructor and they are
        // called after it has returned.
        deps.launcher.spawn_standby = [=, this]() -> std::unique_ptr<ChildHandle> {
            if (!standby_starts) return nullptr;
            return std::make_unique<FakeChild>(start("--standby"));
        };
        deps.launcher.spawn_settings = [=]() -> std::unique_ptr<ChildHandle> {
            return std::make_unique<FakeChild>(start("--settings"));
        };
        deps.launcher.spawn_delay = [=, this]() -> std::optional<DelayChild> {
            DelayChild d;
            d.child = std::make_unique<FakeChild>(start("--delay"));
            // A new window begins with an empty slot. An answer the previous window left must
            // therefore be taken before the next one is spawned, or it is lost.
            delay_slot = {};
            d.take = [this] {
                DelayTake t = delay_slot;
                // The seconds are handed out once, so an answer can't arm the delay again at the
                // next tick; done stays set.
                delay_slot.seconds.reset();
                return t;
            };
            return d;
        };
        // No handle is kept, so the child is marked as ended at once. It stays in children, where
        // a test can count it by its flag, such as "--welcome".
        deps.launcher.spawn_unkept = [=](const std::string& flag) { start(flag)->running = false; };
        deps.launcher.spawn_history = [=]() -> std::unique_ptr<ChildHandle> {
            return std::make_unique<FakeChild>(start("--history"));
        };
        deps.bring_to_front = [this](pid_t pid) { fronted.push_back(pid); };
    }

    void start() { app = tray_start(deps, offer); }
    bool tick() { return tray_tick(*app, deps); }
    // Only queues the event. Several choices made before one tick are handled by that tick in the
    // order given, and the item must exist by now, since its id is looked up here.
    void choose(const std::string& text) { menu.events.push_back(menu.find(text)); }
    void press(std::uint32_t id) { hotkeys.pending.push_back({id, true}); }
    std::uint32_t capture_id() const { return app->registered.at(0).id; }

    std::vector<std::shared_ptr<FakeChildState>> started(const std::string& flag) const {
        std::vector<std::shared_ptr<FakeChildState>> out;
        for (auto& c : children)
            if (c->flag == flag) out.push_back(c);
        return out;
    }
    // Sums over replaced standbys as well, so the total shows a duplicate capture whichever child
    // received it.
    std::size_t captures_sent() const {
        std::size_t n = 0;
        for (auto& c : started("--standby")) n += c->written.size();
        return n;
    }
};

struct Tray : ::testing::Test, TrayHarness {};

// The delay slot as a real reader leaves it: seconds replaced, then done.
void reply(TrayHarness& t, std::optional<std::uint64_t> seconds, bool done) {
    if (seconds) t.delay_slot.seconds = seconds;
    t.delay_slot.done = done;
}

TEST_F(Tray, StartUpBuildsTheMenuSignedOutOrInAndStartsTheWelcomeOnlyWhenNeeded) {
    struct Case {
        const char* what;
        std::function<void(Result<Config>&)> settings;
        std::vector<std::string> menu;
        bool welcome;
    };
    // A token of blanks counts as signed out, and unreadable settings count as signed out and not
    // onboarded.
    const Case cases[] = {
        {"onboarded, signed out", [](auto&) {}, MENU_SIGNED_OUT, false},
        {"blank token", [](auto& c) { c->account.token = "  \t"; }, MENU_SIGNED_OUT, false},
        {"signed in", [](auto& c) { c->account.token = "tok"; }, MENU_SIGNED_IN, false},
        {"not onboarded", [](auto& c) { c->onboarded = false; }, MENU_SIGNED_OUT, true},
        {"unreadable", [](auto& c) { c = std::unexpected(Error("bad toml")); }, MENU_SIGNED_OUT, true},
    };
    for (const auto& c : cases) {
        TrayHarness t;
        c.settings(t.config);
        t.start();
        EXPECT_EQ(t.menu.texts(), c.menu) << c.what;
        EXPECT_EQ(t.started("--welcome").size(), c.welcome ? 1u : 0u) << c.what;
        EXPECT_EQ(t.started("--standby").size(), 1u) << c.what;
        EXPECT_EQ(t.menu.tooltip, NORMAL_TOOLTIP) << c.what;
        EXPECT_EQ(t.refreshes, 1) << c.what;
    }
    TrayHarness t;
    t.start();
    std::vector<std::string> sub;
    for (MenuItemId id : t.menu.entries.at(t.menu.find("Take screenshot in\u2026")).children)
        sub.push_back(t.menu.entries.at(id).separator ? "-" : t.menu.entries.at(id).text);
    EXPECT_EQ(sub, (std::vector<std::string>{"In 3 seconds", "In 5 seconds", "In 10 seconds", "-", "Custom\u2026"}));
}

TEST_F(Tray, ShortcutPressesInOneTickGiveOneCaptureAndAServingOverlayDropsMore) {
    start();
    // A release alone (its press seen in an earlier tick) is no shortcut.
    hotkeys.pending.push_back({capture_id(), false});
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 0u);
    press(capture_id());
    press(capture_id());
    hotkeys.pending.push_back({capture_id(), false});
    ASSERT_TRUE(tick());
    ASSERT_EQ(started("--standby").size(), 1u);
    EXPECT_EQ(started("--standby")[0]->written, std::vector<std::string>{"capture\n"});

    press(app->registered.at(1).id);  // the alternate, while the overlay serves the capture
    press(0x12345);                   // not ours
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);

    // The overlay served its capture and ended: a fresh standby at once.
    started("--standby")[0]->running = false;
    ASSERT_TRUE(tick());
    // The clock has not moved: a standby that served a capture is replaced without the wait that
    // applies to one that died idle.
    ASSERT_EQ(started("--standby").size(), 2u);
    press(capture_id());
    ASSERT_TRUE(tick());
    EXPECT_EQ(started("--standby")[1]->written, std::vector<std::string>{"capture\n"});
}

TEST_F(Tray, AStandbyThatDiesWaitingIsReplacedOnlyMoreThanThreeSecondsAfterItsStart) {
    start();
    started("--standby")[0]->running = false;
    // The dead standby stays in app->standby meanwhile. At exactly 3 s it is still not replaced;
    // the extra millisecond below, 3.001 s, tips it.
    for (auto elapsed : {1s, 3s}) {
        now = app->standby->started + elapsed;
        ASSERT_TRUE(tick());
        EXPECT_EQ(started("--standby").size(), 1u) << elapsed.count();
    }
    now += 1ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(started("--standby").size(), 2u);

    // One that cannot start at all is tried again on every tick.
    standby_starts = false;
    started("--standby")[1]->running = false;
    now += 4s;
    ASSERT_TRUE(tick());
    EXPECT_FALSE(app->standby);
    standby_starts = true;
    // Same time as the failed try: with no standby held, there is no three-second wait.
    ASSERT_TRUE(tick());
    EXPECT_EQ(started("--standby").size(), 3u);
}

TEST_F(Tray, ACaptureAskedOfADeadStandbyGoesToANewOneOnce) {
    struct Case {
        const char* what;
        std::function<void(FakeChildState&)> kill;
    };
    // In the first case the exit is visible before writing; in the second the process still looks
    // alive and the failed write is what reveals it.
    const Case cases[] = {
        {"exit already seen", [](FakeChildState& s) { s.running = false; }},
        {"pipe broken under the write", [](FakeChildState& s) { s.write_fails = true; }},
    };
    for (const auto& c : cases) {
        TrayHarness t;
        t.start();
        c.kill(*t.started("--standby")[0]);
        t.press(t.capture_id());
        ASSERT_TRUE(t.tick());
        // No time has passed since the start, so a waiting capture overrides the three-second wait
        // that an idle death has to sit out.
        ASSERT_EQ(t.started("--standby").size(), 2u) << c.what;
        EXPECT_TRUE(t.started("--standby")[0]->written.empty()) << c.what;
        EXPECT_EQ(t.started("--standby")[1]->written, std::vector<std::string>{"capture\n"}) << c.what;
        EXPECT_TRUE(t.app->standby->capture_sent) << c.what;
    }
}

TEST_F(Tray, TakeScreenshotPausesThenCaptures) {
    start();
    choose("Take screenshot");
    ASSERT_TRUE(tick());
    // The pause goes through deps.sleep, so it is recorded and costs the test no time.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{250ms});
    EXPECT_EQ(captures_sent(), 1u);
}

// In seconds from the start: 10 s is armed at 0 and due at 10, then 3 s is armed at 2 and due at
// 5. Nothing is sent at 4.999, one capture at 5.000, and the replaced deadline must not fire
// later.
TEST_F(Tray, DelayItemsArmOneDeadlineShownInTheTooltip) {
    start();
    choose("In 10 seconds");
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 screenshot in 10 seconds");
    now += 2s;
    choose("In 3 seconds");
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 screenshot in 3 seconds");
    now += 2999ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 0u);
    now += 1ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);
    EXPECT_EQ(menu.tooltip, NORMAL_TOOLTIP);
    // Time 25, well past the dropped deadline at 10. The first tick replaces the ended standby and
    // the second would use it, so a leftover deadline could not be hidden by a busy overlay.
    now += 20s;
    started("--standby")[0]->running = false;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);
}

TEST_F(Tray, CustomDelayOpensOneWindowAtATimeAndUsesItsAnswer) {
    start();
    choose("Custom\u2026");
    ASSERT_TRUE(tick());
    choose("Custom\u2026");
    ASSERT_TRUE(tick());
    ASSERT_EQ(started("--delay").size(), 1u);

    reply(*this, 7, false);
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 screenshot in 7 seconds");
    // The window printed, closed its output, and is still exiting: the tray does not wait for it.
    reply(*this, std::nullopt, true);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(app->delay_child);
    // Once done is reported, the app closes the window's input and moves the handle to ending,
    // where it stays until a tick sees the exit. That frees delay_child for a new window.
    EXPECT_TRUE(started("--delay")[0]->input_closed);
    ASSERT_EQ(app->ending.size(), 1u);
    started("--delay")[0]->running = false;
    ASSERT_TRUE(tick());
    EXPECT_TRUE(app->ending.empty());

    // The delay was armed at the tick that read the 7 and the clock hasn't moved since, so this is
    // exactly its deadline.
    now += 7s;
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);
}

TEST_F(Tray, AnAnswerLeftJustBeforeCustomIsReplacedIsStillUsed) {
    start();
    choose("Custom\u2026");
    ASSERT_TRUE(tick());
    started("--delay")[0]->running = false;  // closed; its reader has not reported done yet
    ASSERT_TRUE(tick());
    // Between this tick's look at the slot and the menu choice, the reader stores 4.
    choose("Custom\u2026");
    auto take = app->delay_child->take;
    // Splits the tick's two looks at the slot: the first finds it empty, and the 4 is stored just
    // before the second, which comes as the ended window is being replaced.
    app->delay_child->take = [&, take, first = true]() mutable {
        if (first) {
            first = false;
            return take();
        }
        delay_slot.seconds = 4;
        return take();
    };
    ASSERT_TRUE(tick());
    // Both must hold: a second window opened, and the 4 was read before spawning it cleared the
    // slot.
    EXPECT_EQ(started("--delay").size(), 2u);
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 screenshot in 4 seconds");
}

// "Settings…" and "Recent screenshots…" open one window each; chosen again while it is open, that
// window is brought to the front; once it has closed, a new one opens.
TEST_F(Tray, SettingsAndRecentOpenOneWindowEachBroughtToTheFrontWhileOpen) {
    start();
    for (const char* item : {"Settings\u2026", "Recent screenshots\u2026"}) {
        const std::string flag = std::string(item) == "Settings\u2026" ? "--settings" : "--history";
        fronted.clear();
        choose(item);
        // Handled in the same tick as the first choice, this one finds the window already open and
        // fronts its pid.
        choose(item);
        ASSERT_TRUE(tick());
        ASSERT_EQ(started(flag).size(), 1u) << item;
        EXPECT_EQ(fronted, std::vector<pid_t>{started(flag)[0]->pid}) << item;
        started(flag)[0]->running = false;
        ASSERT_TRUE(tick());
        auto& child = flag == "--settings" ? app->settings_child : app->history_child;
        EXPECT_TRUE(child->exit_known()) << item;  // reaped without a click
        choose(item);
        ASSERT_TRUE(tick());
        EXPECT_EQ(started(flag).size(), 2u) << item;
        EXPECT_EQ(fronted.size(), 1u) << item;
    }
}

// Without a system tray the one message names the shortcuts in force.
TEST_F(Tray, TheNoTrayMessageNamesTheShortcut) {
    start();
    EXPECT_EQ(no_tray_message(*app), "no system tray found: the Veltrane icon will appear when one starts; meanwhile "
                                     "Super+Shift+9 or Ctrl+Shift+X takes a screenshot");
    app->keys.clear();
    EXPECT_EQ(no_tray_message(*app), "no system tray found: the Veltrane icon will appear when one starts; no shortcut "
                                     "takes a screenshot meanwhile (check Settings)");
}

TEST_F(Tray, OpenersGetTheDashboardLinkAndAnAbsoluteCreatedFolder) {
    config->account.token = "tok";
    // The trailing slash must not lead to "//dashboard" in the opened link.
    config->account.server = "https://example.test/";
    const fs::path cwd = fs::current_path();
    // save.folder below is relative, so it resolves against the working directory; here that gives
    // shots/here inside the temporary folder, which does not exist yet and has to be created with
    // its parent.
    fs::current_path(dir.path());
    config->save.folder = "shots/here";
    start();
    choose("Open Veltrane Cloud");
    choose("Open screenshots folder");
    choose("Recent screenshots\u2026");
    ASSERT_TRUE(tick());
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(cwd);
    EXPECT_EQ(urls, std::vector<std::string>{"https://example.test/dashboard"});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], dir.path() / "shots/here");
    EXPECT_TRUE(fs::is_directory(folders[0]));
    EXPECT_EQ(started("--history").size(), 1u);
}

TEST_F(Tray, ASettingsChangeReRegistersAndFollowsTheAccount) {
    start();
    ASSERT_EQ(hotkeys.held.size(), 2u);
    config->hotkeys.capture = "Ctrl+Alt+P";
    config->account.token = "tok";
    stamp->size = 99;  // same time, another file
    now += 1500ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.tooltip, NORMAL_TOOLTIP) << "looked before more than 1.5 s had passed";
    now += 1ms;
    ASSERT_TRUE(tick());
    // The old shortcuts left first, else the unchanged alternate would read as taken.
    EXPECT_EQ(hotkeys.held.size(), 2u);
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 Ctrl+Alt+P or Ctrl+Shift+X to take a screenshot");
    EXPECT_EQ(menu.texts(), MENU_SIGNED_IN);

    // Later polls that find the same stamp leave the shortcuts alone.
    const int registered = hotkeys.registrations, unregistered = hotkeys.unregistrations;
    for (int i = 0; i < 2; ++i) {
        now += 2s;
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(hotkeys.registrations, registered);
    EXPECT_EQ(hotkeys.unregistrations, unregistered);

    config = std::unexpected(Error("unreadable"));
    // A missing stamp differs from the last one seen and so counts as a change; unreadable
    // settings then mean signed out and default shortcuts.
    stamp.reset();
    now += 2s;
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.texts(), MENU_SIGNED_OUT);
    EXPECT_EQ(menu.tooltip, NORMAL_TOOLTIP);  // defaults
}

TEST_F(Tray, ASettingsChangePutsTheNormalTooltipBackWhileTheDelayStillFires) {
    start();
    choose("In 5 seconds");
    ASSERT_TRUE(tick());
    // A change of the nanoseconds alone, with the same size, is enough to count as another file.
    stamp->mtime.nanos = 7;
    now += 2s;
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.tooltip, NORMAL_TOOLTIP);
    now += 3s;
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);
}

TEST_F(Tray, TheRecorderMarkerPausesTheShortcutsWhileFreshAndItsProcessLives) {
    struct Case {
        const char* what;
        std::chrono::seconds age;  // negative: dated in the future
        bool alive;
        bool pauses;
    };
    // Fresh means under 120 s, so 119 s pauses and 120 s does not. A negative age, dated ahead of
    // wall, passes as fresh, but a dead process ends the pause whatever the date.
    const Case cases[] = {
        {"fresh", 5s, true, true},
        {"just under two minutes", 119s, true, true},
        {"two minutes old", 120s, true, false},
        {"future", -60s, true, true},
        {"its process died", 5s, false, false},
        {"future, process died", -60s, false, false},
    };
    for (const auto& c : cases) {
        TrayHarness t;
        t.start();
        t.marker = RecordingMarker{t.wall - c.age, 4242, c.alive};
        ASSERT_TRUE(t.tick());
        EXPECT_EQ(t.app->paused, c.pauses) << c.what;
        EXPECT_EQ(t.hotkeys.held.size(), c.pauses ? 0u : 2u) << c.what;
    }
}

TEST_F(Tray, ShortcutsComeBackWithTheirTooltipWhenTheMarkerGoes) {
    start();
    marker = RecordingMarker{wall, std::nullopt, true};
    ASSERT_TRUE(tick());
    ASSERT_TRUE(hotkeys.held.empty());
    // While paused the user saved a new capture shortcut, which the settings window recorded.
    config->hotkeys.alternate = "";
    // Neither stamp nor the clock changes here, so the new settings can come in only through
    // registering again at the end of the pause.
    marker.reset();
    const int sets = menu.tooltip_sets;
    ASSERT_TRUE(tick());
    EXPECT_FALSE(app->paused);
    EXPECT_EQ(hotkeys.held.size(), 1u);
    EXPECT_GT(menu.tooltip_sets, sets);
    EXPECT_EQ(menu.tooltip, "Veltrane \u2014 Super+Shift+9 to take a screenshot");
    press(capture_id());
    ASSERT_TRUE(tick());
    EXPECT_EQ(captures_sent(), 1u);
}

TEST_F(Tray, TheUpdateItemFollowsTheOfferAndIsNotRecreatedForTheSameOne) {
    start();
    offer->set({UpdateOffer::Kind::Available, "0.2.0", {}});
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.texts().front(), "Update available (0.2.0)\u2026");
    const UpdateOffer ready{UpdateOffer::Kind::Ready, "0.2.0", "/u/a.zip"};
    offer->set(ready);
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.texts().front(), "Restart to update (0.2.0)");
    EXPECT_EQ(menu.texts().size(), MENU_SIGNED_OUT.size() + 1);
    // An equal offer set again must leave the item's id alone; a new id would mean it was removed
    // and inserted anew.
    const MenuItemId id = app->update_item->id;
    offer->set(ready);
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->update_item->id, id);

    // An insert that fails is tried again on the next tick.
    offer->set({UpdateOffer::Kind::Available, "0.3.0", {}});
    menu.refuse_insert = true;
    ASSERT_TRUE(tick());
    // The old item is already gone when the insert is refused, so until the next tick there is no
    // update item.
    EXPECT_FALSE(app->update_item);
    menu.refuse_insert = false;
    ASSERT_TRUE(tick());
    EXPECT_EQ(menu.texts().front(), "Update available (0.3.0)\u2026");
    choose("Update available (0.3.0)\u2026");
    ASSERT_TRUE(tick());
    EXPECT_EQ(started("--settings").size(), 1u);
}

TEST_F(Tray, RestartToUpdateInstallsReopeningAndEndsTheTrayOnlyWhenItWorked) {
    start();
    offer->set({UpdateOffer::Kind::Ready, "0.2.0", "/u/a.zip"});
    ASSERT_TRUE(tick());
    install_ok = false;
    choose("Restart to update (0.2.0)");
    // A failed install keeps the tray and its standby running, and the item can be chosen again.
    ASSERT_TRUE(tick());
    EXPECT_FALSE(started("--standby")[0]->killed);
    install_ok = true;
    choose("Restart to update (0.2.0)");
    EXPECT_FALSE(tick());
    EXPECT_EQ(installs, (std::vector<std::pair<fs::path, bool>>{{"/u/a.zip", true}, {"/u/a.zip", true}}));
    EXPECT_TRUE(started("--standby")[0]->killed);
}

TEST_F(Tray, QuitInstallsAReadyUpdateWithoutReopeningAndLeavesOtherWindows) {
    for (bool ready : {false, true}) {
        TrayHarness t;
        t.start();
        if (ready) t.offer->set({UpdateOffer::Kind::Ready, "0.2.0", "/u/a.zip"});
        t.choose("Settings\u2026");
        ASSERT_TRUE(t.tick());
        t.choose("Quit Veltrane");
        t.choose("Take screenshot");  // after Quit: not handled
        EXPECT_FALSE(t.tick());
        EXPECT_TRUE(t.started("--standby")[0]->killed);
        EXPECT_FALSE(t.started("--settings")[0]->killed);
        // Taking a screenshot would have slept 250 ms, so an empty list shows that the choice
        // after Quit was not handled.
        EXPECT_TRUE(t.sleeps.empty());
        if (ready) EXPECT_EQ(t.installs, (std::vector<std::pair<fs::path, bool>>{{"/u/a.zip", false}}));
        else EXPECT_TRUE(t.installs.empty());
    }
}

TEST_F(Tray, TheAccountIsRefreshedOnlyAfterMoreThanSixHours) {
    start();
    // Six hours exactly, which is not yet enough. The one refresh so far came from starting up.
    now += 21600s;
    ASSERT_TRUE(tick());
    EXPECT_EQ(refreshes, 1);
    now += 1ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(refreshes, 2);
}

}  // namespace
