#pragma once
// The settings window's worker threads, as plain functions: each fills its slot or sends on its
// channel, then asks the window to redraw through `redraw`. No window state is touched.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "settings/jobs.h"
#include "base/process.h"

namespace veltrane::settings {

using Redraw = std::function<void()>;

// A `claude` that does not answer within this is ended with its process group.
inline constexpr std::chrono::seconds CLAUDE_TIME_LIMIT{30};

// Runs "claude" with the arguments, each single-quoted, through the login shell with "-lc",
// within `limit`.
TimedRun run_claude_limited(const std::vector<std::string>& args,
                            std::chrono::milliseconds limit = CLAUDE_TIME_LIMIT);

// connect = false: reads the status; true: removes and adds the registration, then reads it.
ClaudeJobResult claude_job(bool connect, const fs::path& server_path,
                           std::chrono::milliseconds limit = CLAUDE_TIME_LIMIT);
void claude_connect_worker(SharedSlot<ClaudeJobResult> slot, Redraw redraw, bool connect);

// Checks for an update (a skipped version is offered again) and downloads it, under the lock
// of the updates folder that the tray's update thread takes too.
UpdateJobResult update_check_job();
void install_update_worker(SharedSlot<UpdateJobResult> slot, Redraw redraw);

// The sign-in of the Account card. `cancelled` is looked at again just before the account is
// saved, so a cancel that arrives with the approval stores no token.
struct SignInHooks {
    std::function<void(const std::string&)> open_url;  // default: the http(s)-only opener
};
void settings_signin_worker(Sender<AccountUpdate> tx, Redraw redraw, Account account, SignInHooks hooks = {});
void account_refresh_worker(Sender<AccountUpdate> tx, Redraw redraw, Account account);

// Signing out: saves the signed-out account first; only when that worked is the device signed
// out at the service (on a detached thread), so the file never keeps a revoked token. `view`,
// when given, is what a settings file that cannot be read is replaced with (the account cleared
// in it) instead of the defaults; `unreadable` then receives why it could not be read.
Status sign_out(const Account& account, const std::function<void(Account)>& revoke = {},
                const Config* view = nullptr, std::optional<Error>* unreadable = nullptr);

}  // namespace veltrane::settings
