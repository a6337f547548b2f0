/*
 * Holds the tray's state in TrayApp and moves it forward one tick at a time. tray_start registers
 * the shortcuts, builds the menu and starts a standby process. tray_tick first brings shortcuts,
 * menu and delay in line with what changed outside, then gathers hot keys, menu choices and an
 * elapsed deadline into one capture flag. A capture is a line written to the standby process,
 * which is replaced when it has ended. Results from elsewhere are picked up by polling, through
 * the delay window's take and the shared offer's get.
 */
#include "tray/tray.h"

#include <algorithm>

#include <fmt/format.h>

#include "launch/launch.h"
#include "service/connection.h"

namespace veltrane::tray {

namespace {

bool has_sign_in_token(const Result<Config>& loaded) { return loaded && is_signed_in(*loaded); }

// Leaves app.tooltip alone: that is the shortcut text the icon returns to once a delay has fired.
void show_tooltip(TrayApp& app, TrayDeps& deps, const std::string& text) {
    app.shown_tooltip = text;
    deps.menu->set_tooltip(text);
    if (deps.changed) deps.changed();
}

void notify(TrayDeps& deps) {
    if (deps.changed) deps.changed();
}

StandbyProc standby_record(std::unique_ptr<ChildHandle> child, MonoTime now) {
    return StandbyProc{std::move(child), now, false};
}

// Overwrites any earlier record, which drops its handle. A failed start leaves standby empty, and
// supervise_standby takes that as the reason to start one when it next runs.
void spawn_standby(TrayApp& app, TrayDeps& deps) {
    if (auto child = deps.launcher.spawn_standby()) app.standby = standby_record(std::move(child), deps.now());
    else app.standby.reset();
}

void unregister_all(TrayDeps& deps, const std::vector<HotkeyCombo>& combos) {
    if (!deps.hotkeys) return;
    for (const auto& c : combos)
        if (!deps.hotkeys->unregister_hotkey(c)) break;
}

// previous lists the shortcuts still held, which are released before the new ones are registered;
// nullopt says none are held. This also ends a pause, so when the settings change during a
// recording, follow_recording_marker, which comes later in the same tick, has to pause again.
void reregister(TrayApp& app, TrayDeps& deps, std::optional<std::vector<HotkeyCombo>> previous) {
    auto reg = deps.register_hotkeys(deps.hotkeys, std::move(previous));
    app.registered = std::move(reg.registered);
    app.tooltip = std::move(reg.tooltip);
    app.keys = std::move(reg.keys);
    app.paused = false;
}

// Delay windows that have ended, and the settings window once closed, are reaped here so that a
// long-lived tray leaves no zombies; nothing on the main thread waits for them.
void reap_children(TrayApp& app) {
    // Polling does not block, so a child that is still running simply stays in the list for a
    // later tick.
    std::erase_if(app.ending, [](auto& c) { return c->exit_known() || c->poll_exit().has_value(); });
    for (auto* kept : {&app.settings_child, &app.history_child})
        if (*kept && !(*kept)->exit_known()) (void)(*kept)->poll_exit();
}

// There is a single deadline, so a new delay replaces a pending one: choosing 10 seconds and then
// 3 gives one capture, 3 seconds after the second choice.
void arm_deadline(TrayApp& app, TrayDeps& deps, std::uint64_t seconds) {
    app.deadline = deps.now() + std::chrono::seconds(seconds);
    show_tooltip(app, deps, delay_tooltip(seconds));
}

// Takes what the delay reader left; an ended window's process is kept until it has been reaped.
void take_delay_reply(TrayApp& app, TrayDeps& deps) {
    if (!app.delay_child) return;
    const DelayTake taken = app.delay_child->take();
    // Handled before done, because the last answer and the end of the output can arrive in the
    // same take.
    if (taken.seconds) arm_deadline(app, deps, *taken.seconds);
    if (taken.done) {
        // Moved out first, since the reset destroys the record that holds the handle.
        auto child = std::move(app.delay_child->child);
        app.delay_child.reset();
        if (child) {
            child->close_input();
            if (!child->exit_known() && !child->poll_exit()) app.ending.push_back(std::move(child));
        }
    }
}

// One window of its kind at a time: while the last one started runs, it is brought to the front
// (it may be behind other windows), else a new one starts.
void open_kept_window(std::unique_ptr<ChildHandle>& child, const std::function<std::unique_ptr<ChildHandle>()>& spawn,
                      TrayDeps& deps) {
    if (child && !child->exit_known()) {
        if (!child->poll_exit()) {  // still open, or the query failed
            if (deps.bring_to_front) deps.bring_to_front(child->pid());
            return;
        }
    }
    // Reached with no child or an ended one. A failed start leaves child null, while a launcher
    // without this function leaves it as it was.
    if (spawn) child = spawn();
}

void open_settings_window(TrayApp& app, TrayDeps& deps) {
    open_kept_window(app.settings_child, deps.launcher.spawn_settings, deps);
}

void start_delay_window(TrayApp& app, TrayDeps& deps) {
    if (app.delay_child && app.delay_child->child && !app.delay_child->child->exit_known()) {
        if (!app.delay_child->child->poll_exit()) return;  // one delay window at a time
    }
    // An answer the reader left since this tick's look is used, not lost with its record.
    if (app.delay_child) {
        if (auto last = app.delay_child->take().seconds) arm_deadline(app, deps, *last);
    }
    auto started = deps.launcher.spawn_delay();
    // After a failed start the old record, if there is one, stays in place.
    if (!started) return;
    app.delay_child = std::move(*started);
}

// Writes the request; a standby that died under the write is replaced and asked once more.
void send_capture(TrayApp& app, TrayDeps& deps) {
    // The result of this write is ignored, so there is no second retry. capture_sent is set
    // regardless, which lets supervise_standby replace the new process without the usual wait if
    // it ends.
    auto write_to_new = [&] {
        spawn_standby(app, deps);
        if (app.standby) {
            (void)app.standby->child->write_input(STANDBY_CAPTURE_LINE);
            app.standby->capture_sent = true;
        }
    };
    if (!app.standby || app.standby->child->exit_known()) {
        write_to_new();
        return;
    }
    if (app.standby->child->poll_exit()) {
        write_to_new();
        return;
    }
    if (app.standby->capture_sent) return;  // already serving a capture
    app.standby->capture_sent = true;
    if (app.standby->child->write_input(STANDBY_CAPTURE_LINE)) return;
    // A process can outlive its broken input, and dropping the handle would not stop it.
    app.standby->child->kill();
    app.standby.reset();
    write_to_new();
}

void supervise_standby(TrayApp& app, TrayDeps& deps) {
    if (!app.standby) {
        spawn_standby(app, deps);
        return;
    }
    auto& sb = *app.standby;
    if (!sb.child->exit_known() && !sb.child->poll_exit()) return;
    // A standby that ended after a capture request is replaced at once. One that ended without a
    // request is replaced only when more than 3 seconds have passed since its start, so a standby
    // that fails early is not restarted on every tick: started at 10.0 s and gone at 10.2 s, it is
    // replaced on the first tick after 13.0 s.
    if (sb.capture_sent || deps.now() - sb.started > STANDBY_RETRY_AFTER) spawn_standby(app, deps);
}

void follow_settings_file(TrayApp& app, TrayDeps& deps, MonoTime now) {
    if (now - app.config_polled_at <= CONFIG_POLL_INTERVAL) return;
    app.config_polled_at = now;
    auto stamp = deps.config_stamp();
    if (stamp == app.config_mtime) return;
    // Stored before the settings are read again, so a save that lands in between gives a different
    // stamp at the next poll and is not missed.
    app.config_mtime = stamp;
    auto previous = std::move(app.registered);
    app.registered.clear();
    // Paused shortcuts are not registered: nothing to unregister.
    reregister(app, deps, app.paused ? std::nullopt : std::optional(std::move(previous)));
    show_tooltip(app, deps, app.tooltip);

    const bool signed_in = has_sign_in_token(deps.load_config());
    if (signed_in && !app.cloud_shown) {
        const auto list = deps.menu->items();
        const auto at = std::find(list.begin(), list.end(), app.items.recent);
        // The entry goes directly below Recent, whose index is looked up because an update entry
        // on top shifts it from 3 to 4. Without Recent in the list, it goes to the top.
        const std::size_t pos = at == list.end() ? 0 : std::size_t(at - list.begin()) + 1;
        if (deps.menu->insert(app.items.cloud, pos)) app.cloud_shown = true;
        notify(deps);
    } else if (!signed_in && app.cloud_shown) {
        (void)deps.menu->remove(app.items.cloud);
        // The entry is removed but not forgotten, so the same id can be inserted again after a
        // later sign-in.
        app.cloud_shown = false;
        notify(deps);
    }
}

// Keeps at most one update entry, at the top of the menu. The text is fixed when an entry is
// created, so a changed offer needs a new one; the old entry is removed before it is forgotten,
// because forget is meant for entries no longer in the menu.
void show_update_offer(TrayApp& app, TrayDeps& deps) {
    if (!app.update_offer) return;
    const UpdateOffer offer = app.update_offer->get();
    if (app.update_item && app.update_item->offer == offer) return;
    if (!app.update_item && offer.kind == UpdateOffer::Kind::None) return;
    if (app.update_item) {
        (void)deps.menu->remove(app.update_item->id);
        deps.menu->forget(app.update_item->id);
        app.update_item.reset();
    }
    if (offer.kind != UpdateOffer::Kind::None) {
        const MenuItemId id = deps.menu->new_item(update_item_text(offer));
        // If the insert fails, update_item stays empty and the next tick tries again.
        if (deps.menu->insert(id, 0)) app.update_item = UpdateItem{id, offer};
        else deps.menu->forget(id);
    }
    notify(deps);
}

void follow_recording_marker(TrayApp& app, TrayDeps& deps) {
    const bool recording = marker_is_fresh(deps.recording_marker(), deps.wall_now());
    if (recording && !app.paused) {
        unregister_all(deps, app.registered);
        app.paused = true;
    } else if (!recording && app.paused) {
        // The list kept through the pause names shortcuts that were released when it began, so it
        // is cleared and nullopt is passed.
        app.registered.clear();
        reregister(app, deps, std::nullopt);
        // A pending delay keeps its text; it gives way to this one when it fires.
        if (!app.deadline) show_tooltip(app, deps, app.tooltip);
    }
}

}  // namespace

std::string update_item_text(const UpdateOffer& offer) {
    switch (offer.kind) {
        case UpdateOffer::Kind::Available: return fmt::format("Update available ({})\u2026", offer.version);
        case UpdateOffer::Kind::Ready: return fmt::format("Restart to update ({})", offer.version);
        case UpdateOffer::Kind::None: break;
    }
    return "";
}

bool marker_is_fresh(const std::optional<RecordingMarker>& marker, SystemTime now) {
    if (!marker || !marker->process_alive) return false;
    // The future case is tested first, so the subtraction works on an age of zero or more. A
    // marker 119 s old is fresh; at exactly 120 s it no longer is.
    return marker->modified > now || now - marker->modified < RECORDING_MARKER_MAX_AGE;
}

MenuIds build_tray_menu(TrayMenu& menu, bool signed_in) {
    MenuIds ids;
    ids.take = menu.new_item("Take screenshot");
    std::vector<MenuItemId> sub;
    for (std::uint64_t s : {3u, 5u, 10u}) {
        // Each id is paired with its seconds, which is how tray_tick turns a chosen entry into a
        // deadline.
        ids.delays.emplace_back(menu.new_item(fmt::format("In {} seconds", s)), s);
        sub.push_back(ids.delays.back().first);
    }
    sub.push_back(menu.new_separator());
    ids.custom = menu.new_item("Custom\u2026");
    sub.push_back(ids.custom);
    const MenuItemId submenu = menu.new_submenu("Take screenshot in\u2026", sub);
    ids.recent = menu.new_item("Recent screenshots\u2026");
    // Created even when signed out, so that follow_settings_file has an id to insert once a
    // sign-in appears.
    ids.cloud = menu.new_item("Open Veltrane Cloud");
    ids.folder = menu.new_item("Open screenshots folder");
    ids.settings = menu.new_item("Settings\u2026");
    ids.quit = menu.new_item("Quit Veltrane");
    for (MenuItemId id : {ids.take, submenu, menu.new_separator(), ids.recent}) (void)menu.append(id);
    if (signed_in) (void)menu.append(ids.cloud);
    for (MenuItemId id : {ids.folder, ids.settings, menu.new_separator(), ids.quit}) (void)menu.append(id);
    return ids;
}

TrayApp tray_start(TrayDeps& deps, SharedOffer update_offer) {
    TrayApp app;
    auto reg = deps.register_hotkeys(deps.hotkeys, std::nullopt);
    app.registered = std::move(reg.registered);
    app.tooltip = std::move(reg.tooltip);
    app.keys = std::move(reg.keys);

    const auto loaded = deps.load_config();
    app.cloud_shown = has_sign_in_token(loaded);
    app.items = build_tray_menu(*deps.menu, app.cloud_shown);
    app.shown_tooltip = app.tooltip;
    deps.menu->set_tooltip(app.tooltip);

    if (!loaded || !loaded->onboarded) deps.launcher.spawn_unkept("--welcome");
    deps.refresh_account();
    // Start-up counts as the first account refresh and the first settings poll, so tray_tick
    // repeats each only after its interval.
    const MonoTime now = deps.now();
    app.account_refreshed_at = now;
    app.config_mtime = deps.config_stamp();
    app.config_polled_at = now;
    app.update_offer = std::move(update_offer);
    spawn_standby(app, deps);
    notify(deps);
    return app;
}

bool tray_tick(TrayApp& app, TrayDeps& deps) {
    MonoTime now = deps.now();
    if (now - app.account_refreshed_at > ACCOUNT_REFRESH_INTERVAL) {
        app.account_refreshed_at = now;
        deps.refresh_account();
    }
    reap_children(app);
    follow_settings_file(app, deps, now);
    show_update_offer(app, deps);
    follow_recording_marker(app, deps);
    take_delay_reply(app, deps);

    bool capture = false;
    if (deps.hotkeys) {
        for (const auto& e : deps.hotkeys->take_events()) {
            if (!e.pressed) continue;
            // Checked against the list as it stands after the steps above, so a queued press whose
            // id is no longer registered is ignored.
            if (std::any_of(app.registered.begin(), app.registered.end(),
                            [&](const HotkeyCombo& c) { return c.id == e.id; }))
                capture = true;
        }
    }

    for (MenuItemId id : deps.menu->take_events()) {
        const auto& it = app.items;
        const auto delay = std::find_if(it.delays.begin(), it.delays.end(), [&](auto& d) { return d.first == id; });
        if (id == it.take) {
            // Holds up the whole tick for 250 ms between the menu choice and the capture; hot keys
            // have no such pause.
            deps.sleep(MENU_CAPTURE_PAUSE);
            capture = true;
        } else if (delay != it.delays.end()) {
            arm_deadline(app, deps, delay->second);
        } else if (id == it.custom) {
            start_delay_window(app, deps);
        } else if (id == it.cloud) {
            // Read at the moment of the click, so a changed server takes effect without a restart.
            const Config config = config_or_default(deps.load_config());
            deps.open_url(fmt::format("{}/dashboard", service_base_url(config.account.server)));
        } else if (id == it.recent) {
            open_kept_window(app.history_child, deps.launcher.spawn_history, deps);
        } else if (id == it.folder) {
            const Config config = config_or_default(deps.load_config());
            std::error_code ec;
            fs::path folder = fs::absolute(default_save_folder(config.save.folder), ec);
            // Without an absolute path the folder is used as configured. A failure to create it is
            // ignored, and the opener is called either way.
            if (ec) folder = default_save_folder(config.save.folder);
            fs::create_directories(folder, ec);
            deps.open_folder(folder);
        } else if (id == it.settings) {
            open_settings_window(app, deps);
        } else if (app.update_item && id == app.update_item->id) {
            const UpdateOffer offer = app.update_item->offer;
            if (offer.kind == UpdateOffer::Kind::Ready) {
                // The tray ends only if the installation succeeds; otherwise it carries on and the
                // entry stays for another try.
                if (deps.install_update(offer.path, true)) {
                    if (app.standby) app.standby->child->kill();
                    return false;
                }
            } else {
                open_settings_window(app, deps);
            }
        } else if (id == it.quit) {
            const UpdateOffer offer = app.update_offer ? app.update_offer->get() : UpdateOffer{};
            // Installed on the way out without reopening the program; the tray ends whether or not
            // this succeeds.
            if (offer.kind == UpdateOffer::Kind::Ready) (void)deps.install_update(offer.path, false);
            if (app.standby) app.standby->child->kill();
            return false;
        }
    }

    // Read again because the menu pause and the handlers take time; a deadline that passed
    // meanwhile fires in this tick.
    now = deps.now();
    if (app.deadline && now >= *app.deadline) {
        app.deadline.reset();
        show_tooltip(app, deps, app.tooltip);
        capture = true;
    }
    // Several triggers in one tick set the same flag and so lead to one request.
    if (capture) send_capture(app, deps);
    supervise_standby(app, deps);
    return true;
}

std::string no_tray_message(const TrayApp& app) {
    const std::string start = "no system tray found: the Veltrane icon will appear when one starts";
    if (app.keys.empty()) return start + "; no shortcut takes a screenshot meanwhile (check Settings)";
    return start + "; meanwhile " + app.keys + " takes a screenshot";
}

}  // namespace veltrane::tray
