#pragma once
// The settings window's background jobs as plain state: the slot a worker fills, the results of
// the Claude Code and update jobs, the account channel's messages, and what each does to the
// window's state.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result_slot.h"
#include "claude/claude.h"
#include "config/config.h"
#include "base/channel.h"

namespace veltrane::settings {

// A line under a card.
struct Message {
    enum class Kind { Success, Error };
    Kind kind = Kind::Success;
    std::string text;
    bool operator==(const Message&) const = default;
};
inline Message success(std::string text) { return {Message::Kind::Success, std::move(text)}; }
inline Message error_line(std::string text) { return {Message::Kind::Error, std::move(text)}; }

// ---- Claude Code -------------------------------------------------------------------------------

struct ClaudeRegistered {
    ClaudeStatus status;  // as read right after registering
};
struct ClaudeRegisterFailed {
    std::string text;
};
struct ClaudeStatusRead {
    ClaudeStatus status;
    std::optional<std::string> problem;  // why the check found nothing (it did not answer in time)
};
using ClaudeJobResult = std::variant<ClaudeRegistered, ClaudeRegisterFailed, ClaudeStatusRead>;

struct ClaudeState {
    std::optional<ClaudeStatus> registration;
    std::optional<Message> message;
};
// "Connected." is said only when the status read afterwards is Connected; otherwise the line says
// what was found.
void apply_claude_result(ClaudeState& state, const ClaudeJobResult& result);

struct ClaudeView {
    std::string status_text;
    enum class Colour { Grey, Green, Red } colour = Colour::Grey;
    std::string button_label;  // "Connect" or "Reconnect"
    bool button_primary = true;
    bool button_enabled = false;
    std::optional<std::string> other_location_note;
    bool operator==(const ClaudeView&) const = default;
};
ClaudeView claude_view(const ClaudeState& state, bool busy);

// ---- Updates -----------------------------------------------------------------------------------

struct UpdateUpToDate {};
struct UpdateReady {
    std::string version;
    std::string path;
};
struct UpdateFailed {
    std::string text;
};
using UpdateJobResult = std::variant<UpdateUpToDate, UpdateReady, UpdateFailed>;

struct UpdateState {
    std::optional<std::pair<std::string, std::string>> staged;  // version, archive path
    std::optional<Message> message;
};
void apply_update_result(UpdateState& state, const UpdateJobResult& result);
// The version row's hint.
std::string update_hint(const UpdateState& state, bool checking);

// ---- Account -----------------------------------------------------------------------------------

struct PendingSignIn {
    std::string user_code;
    std::string verify_url;
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct AccountWaiting {
    PendingSignIn pending;
};
struct AccountSignedIn {
    Account account;
};
struct AccountInfoRead {
    bool ok = false;
    std::string error;  // when not ok
};
struct AccountFailed {
    std::string text;
};
using AccountUpdate = std::variant<AccountWaiting, AccountSignedIn, AccountInfoRead, AccountFailed>;

struct AccountState {
    std::optional<Receiver<AccountUpdate>> rx;
    std::optional<PendingSignIn> pending;
    std::optional<AccountInfoRead> info;  // none: not read yet
    std::optional<Message> message;
};

// One message of the account channel. `config` and `saved` are the window's edited and saved
// settings; a sign-in sets the account of both.
void apply_account_update(AccountState& state, Config& config, Config& saved, const AccountUpdate& update);

// Takes every waiting message of `state.rx` without blocking; once every sender has gone (the
// worker has ended) the receiver is dropped.
void drain_account_updates(AccountState& state, Config& config, Config& saved);

enum class AccountCard { SignedIn, Waiting, SignedOut };
AccountCard account_card(const AccountState& state, const Config& saved);
// The signed-in row's hint: "Checking…", the error, or none.
std::optional<std::string> signed_in_hint(const AccountState& state);
// Whether the account refresh is due this frame.
bool account_refresh_due(const AccountState& state, const Config& saved);

}  // namespace veltrane::settings
