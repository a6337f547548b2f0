/*
 * Folds the results of background jobs into the settings window's state and derives from that
 * state what the window shows. The apply functions take a result variant and change the state in
 * place; the view, hint and card functions only read it, so they can be called in each frame.
 * Account messages arrive through the receiver in AccountState, which drain_account_updates
 * empties one message at a time. An empty optional in the state means "not known yet" or "nothing
 * to show", and the readers test for it before they look inside.
 */
#include "settings/jobs.h"

#include <fmt/format.h>

namespace veltrane::settings {

namespace {

// Merges several lambdas into one object whose call operator is overloaded, so std::visit picks
// the lambda by the variant's current type. A variant type that no lambda accepts is a compile
// error, which points out the places to extend when a type is added.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{a, b} work out its template arguments from the lambdas given.
template <class... F>
Overload(F...) -> Overload<F...>;

// The Connected case has to be here because std::visit must cover every type; apply_claude_result
// writes its own longer line for it.
std::string found_text(const ClaudeStatus& status) {
    return std::visit(Overload{
                          [](const ClaudeConnected&) { return std::string("Connected."); },
                          [](const ClaudeOtherLocation& o) {
                              return fmt::format("Claude Code still points to {}.", o.command);
                          },
                          [](const ClaudeNotConnected&) {
                              return std::string("Claude Code accepted the command but doesn't list Veltrane.");
                          },
                          [](const NoClaudeCode&) {
                              return std::string("Claude Code isn't installed (the `claude` command wasn't found)");
                          },
                      },
                      status);
}

}  // namespace

// A failed registration changes the message alone, so the status known before it stays on view.
void apply_claude_result(ClaudeState& state, const ClaudeJobResult& result) {
    std::visit(Overload{
                   [&](const ClaudeRegistered& r) {
                       // Stored whatever was found, so the status row agrees with the message
                       // below it.
                       state.registration = r.status;
                       if (std::holds_alternative<ClaudeConnected>(r.status))
                           state.message = success("Connected. Start a new Claude Code session to use Veltrane.");
                       else
                           state.message = error_line(found_text(r.status));
                   },
                   [&](const ClaudeRegisterFailed& f) { state.message = error_line(f.text); },
                   [&](const ClaudeStatusRead& s) {
                       // Without a problem the message is left alone, so a later check doesn't
                       // wipe the line from an earlier Connect.
                       state.registration = s.status;
                       if (s.problem) state.message = error_line(*s.problem);
                   },
               },
               result);
}

ClaudeView claude_view(const ClaudeState& state, bool busy) {
    ClaudeView v;
    const bool connected = state.registration && std::holds_alternative<ClaudeConnected>(*state.registration);
    v.button_label = connected ? "Reconnect" : "Connect";
    v.button_primary = !connected;
    // Needs a known status, no running job and an installed Claude Code. The test for a known
    // status comes first because the last one looks inside the optional.
    v.button_enabled = state.registration && !busy && !std::holds_alternative<NoClaudeCode>(*state.registration);
    // A running job hides the last known status: with Connected stored, the row says "Checking…"
    // in grey while the button still reads "Reconnect", now disabled.
    if (busy || !state.registration) {
        v.status_text = "Checking…";
        v.colour = ClaudeView::Colour::Grey;
    } else {
        std::visit(Overload{
                       [&](const ClaudeConnected&) {
                           v.status_text = "● Connected";
                           v.colour = ClaudeView::Colour::Green;
                       },
                       [&](const ClaudeOtherLocation&) {
                           v.status_text = "● Connected to another copy of Veltrane";
                           v.colour = ClaudeView::Colour::Red;
                       },
                       [&](const ClaudeNotConnected&) { v.status_text = "Not connected"; },
                       [&](const NoClaudeCode&) { v.status_text = "Claude Code isn't installed on this computer"; },
                   },
                   *state.registration);
    }
    // Stands outside the branch above, so the note stays visible while a job is running.
    if (state.registration)
        if (auto* other = std::get_if<ClaudeOtherLocation>(&*state.registration))
            v.other_location_note = fmt::format("It points to {}. Reconnect to use this one.", other->command);
    return v;
}

void apply_update_result(UpdateState& state, const UpdateJobResult& result) {
    std::visit(Overload{
                   [&](const UpdateUpToDate&) { state.message = success("You have the latest version."); },
                   [&](const UpdateReady& r) {
                       // The other two results don't touch `staged`, so a version that is ready
                       // stays ready after a later check fails. The old message goes because
                       // update_hint now announces the version.
                       state.staged = std::make_pair(r.version, r.path);
                       state.message.reset();
                   },
                   [&](const UpdateFailed& f) { state.message = error_line(f.text); },
               },
               result);
}

// A running check takes precedence over a staged version, whose text returns when `checking` is
// false again.
std::string update_hint(const UpdateState& state, bool checking) {
    if (checking) return "Checking for updates…";
    if (!state.staged) return "New versions install when Veltrane restarts";
    return fmt::format("Version {} is ready. Veltrane restarts in a second to install it.", state.staged->first);
}

void apply_account_update(AccountState& state, Config& config, Config& saved, const AccountUpdate& update) {
    std::visit(Overload{
                   [&](const AccountWaiting& w) { state.pending = w.pending; },
                   [&](const AccountSignedIn& s) {
                       state.pending.reset();
                       state.message = success(fmt::format("Signed in as {}.", s.account.email));
                       // Both copies are set because account_card and account_refresh_due look at
                       // `saved`; with `config` alone the card would not turn to signed in.
                       config.account = s.account;
                       saved.account = s.account;
                   },
                   [&](const AccountInfoRead& i) { state.info = i; },
                   [&](const AccountFailed& f) {
                       state.pending.reset();
                       state.message = error_line(f.text);
                   },
               },
               update);
}

void drain_account_updates(AccountState& state, Config& config, Config& saved) {
    while (state.rx) {
        auto update = state.rx->try_recv();
        if (!update) {
            // An empty queue with a sender still alive just ends this call, and the receiver is
            // kept for the next one. Once the senders are gone it has to be dropped, since
            // account_refresh_due stays false as long as `rx` is set.
            if (state.rx->senders_gone()) state.rx.reset();
            return;
        }
        apply_account_update(state, config, saved, *update);
    }
}

AccountCard account_card(const AccountState& state, const Config& saved) {
    // The saved account decides, ahead of a sign-in that is still pending and regardless of edits
    // in the window.
    if (is_signed_in(saved)) return AccountCard::SignedIn;
    if (state.pending) return AccountCard::Waiting;
    return AccountCard::SignedOut;
}

std::optional<std::string> signed_in_hint(const AccountState& state) {
    if (!state.info) return std::string("Checking…");
    if (!state.info->ok) return state.info->error;
    return std::nullopt;
}

// An existing receiver means a worker may still be answering, so no second one is asked for. A
// read that came back with an error also fills `info`, so it doesn't make the refresh due again.
bool account_refresh_due(const AccountState& state, const Config& saved) {
    return is_signed_in(saved) && !state.info && !state.rx;
}

}  // namespace veltrane::settings
