/*
 * Test doubles that answer the tray's interfaces from plain public fields. A test sets the fields
 * up, with refused inserts, keys taken elsewhere or queued events, lets the tray call the
 * interface, and then reads back what was recorded. Both take_events methods hand over the queue
 * and leave it empty, so an event is delivered once. A child's state sits behind a shared pointer,
 * so a test can still read it after the tray has dropped the FakeChild.
 */
#pragma once
// Fakes for driving the tray's tick without a display: a clock, a menu that records its entries,
// hot keys that record registrations, and children that record what they were sent.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace veltrane::testing {

using namespace veltrane::tray;

// A test ends the child by clearing running; the next poll_exit then reports it.
struct FakeChildState {
    pid_t pid = 0;
    std::string flag;
    bool running = true;
    bool killed = false;
    bool input_closed = false;
    bool write_fails = false;
    std::vector<std::string> written;
    int exit_polls = 0;
};

class FakeChild final : public ChildHandle {
public:
    explicit FakeChild(std::shared_ptr<FakeChildState> s) : s_(std::move(s)) {}
    pid_t pid() const override { return s_->pid; }
    // The exit becomes known only here: after kill(), or after the test clears running,
    // exit_known() stays false until the next poll.
    std::optional<int> poll_exit() override {
        ++s_->exit_polls;
        if (s_->running) return std::nullopt;
        known_ = true;
        return s_->killed ? 137 : 0;
    }
    bool exit_known() const override { return known_; }
    Status write_input(std::string_view bytes) override {
        if (s_->write_fails || !s_->running) return fail("broken pipe");
        s_->written.emplace_back(bytes);
        return {};
    }
    void close_input() override { s_->input_closed = true; }
    void kill() override {
        // An exit already polled is final. Without this check a child seen to end with 0 would
        // report 137 after a late kill.
        if (known_) return;
        s_->killed = true;
        s_->running = false;
    }

private:
    std::shared_ptr<FakeChildState> s_;
    bool known_ = false;
};

class FakeMenu final : public TrayMenu {
public:
    struct Entry {
        std::string text;
        bool separator = false;
        std::vector<MenuItemId> children;
    };
    std::map<MenuItemId, Entry> entries;
    // The ids shown, in order. An entry can exist without being here, as a submenu's children do.
    std::vector<MenuItemId> top;
    std::vector<MenuItemId> events;
    std::string tooltip;
    int tooltip_sets = 0;
    bool refuse_insert = false;
    MenuItemId next = 1;

    MenuItemId new_item(const std::string& text) override { return add({text, false, {}}); }
    MenuItemId new_separator() override { return add({"", true, {}}); }
    MenuItemId new_submenu(const std::string& text, const std::vector<MenuItemId>& c) override {
        return add({text, false, c});
    }
    bool append(MenuItemId id) override { return insert(id, top.size()); }
    bool insert(MenuItemId id, std::size_t pos) override {
        if (refuse_insert || !entries.count(id)) return false;
        // A position past the end is clamped, so with two items position 9 inserts at 2.
        top.insert(top.begin() + std::ptrdiff_t(std::min(pos, top.size())), id);
        return true;
    }
    // Takes the item off the menu but keeps its entry, so it can be inserted again; forget drops
    // both.
    bool remove(MenuItemId id) override { return std::erase(top, id) > 0; }
    void forget(MenuItemId id) override {
        remove(id);
        entries.erase(id);
    }
    std::vector<MenuItemId> items() const override { return top; }
    std::vector<MenuItemId> take_events() override { return std::exchange(events, {}); }
    void set_tooltip(const std::string& t) override {
        tooltip = t;
        ++tooltip_sets;
    }

    // Top-level texts, separators as "-".
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (MenuItemId id : top) out.push_back(entries.at(id).separator ? "-" : entries.at(id).text);
        return out;
    }
    // Looks through the entries by rising id, whether or not they are in the menu, so the oldest
    // of two equal texts is found.
    MenuItemId find(const std::string& text) const {
        for (auto& [id, e] : entries)
            if (e.text == text) return id;
        return -1;
    }

private:
    MenuItemId add(Entry e) {
        entries[next] = std::move(e);
        return next++;
    }
};

class FakeHotkeys final : public HotkeyService {
public:
    std::vector<std::uint32_t> held;  // ids registered now
    std::vector<std::uint32_t> taken_elsewhere;
    std::vector<HotkeyEvent> pending;
    int registrations = 0, unregistrations = 0;
    HotkeyStatus register_hotkey(const HotkeyCombo& c) override {
        // Counted before the outcome is known, so refused attempts are included.
        ++registrations;
        if (std::count(taken_elsewhere.begin(), taken_elsewhere.end(), c.id) ||
            std::count(held.begin(), held.end(), c.id))
            return std::unexpected(HotkeyFailure{true, "HotKey already registered: x"});
        held.push_back(c.id);
        return {};
    }
    Status unregister_hotkey(const HotkeyCombo& c) override {
        ++unregistrations;
        if (!std::erase(held, c.id)) return fail("not registered");
        return {};
    }
    std::vector<HotkeyEvent> take_events() override { return std::exchange(pending, {}); }
};

}  // namespace veltrane::testing
