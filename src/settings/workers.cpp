#include "settings/workers.h"

#include <fmt/format.h>

#include <thread>

#include "base/text.h"
#include "claude/claude.h"
#include "service/account.h"
#include "service/connection.h"
#include "service/signin.h"
#include "update/update_install.h"
#include "update/update_note.h"
#include "base/thread.h"

namespace veltrane::settings {

TimedRun run_claude_limited(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::string command = "claude";
    // Quoting keeps a path with spaces one argument, since the shell parses the whole command
    // again.
    for (const auto& a : args) command += " " + shell_single_quote(a);
    return run_with_time_limit({claude_login_shell(), "-lc", command}, limit);
}

namespace {

std::string seconds_text(std::chrono::milliseconds limit) {
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 30000 ms stays 30.
    return std::to_string((limit.count() + 999) / 1000);
}

ClaudeStatusRead read_status(const fs::path& server_path, std::chrono::milliseconds limit) {
    TimedRun run = run_claude_limited({"mcp", "get", "veltrane"}, limit);
    // A run that never started has no output to judge, so this comes before the time limit and the
    // parsing.
    if (!run.started) return {NoClaudeCode{}, std::nullopt};
    if (run.timed_out)
        return {ClaudeNotConnected{},
                fmt::format("`claude mcp get` didn't answer within {} seconds", seconds_text(limit))};
    return {claude_status_from(run.output, server_path), std::nullopt};
}

}  // namespace

ClaudeJobResult claude_job(bool connect, const fs::path& server_path, std::chrono::milliseconds limit) {
    if (!connect) return read_status(server_path, limit);
    std::error_code ec;
    // Checked before the old registration is removed, so a missing server leaves that one in
    // place. With `ec` a file system error counts as missing instead of throwing.
    if (!fs::exists(server_path, ec))
        return ClaudeRegisterFailed{fmt::format("couldn't find {} next to Veltrane", server_path.string())};
    (void)run_claude_limited({"mcp", "remove", "veltrane", "--scope", "user"}, limit);
    // The old entry was removed just before, whatever that returned, as there may have been none.
    // The "--" ends claude's own options, so the path is taken as the command to register.
    TimedRun add = run_claude_limited({"mcp", "add", "--scope", "user", "veltrane", "--", server_path.string()}, limit);
    if (!add.started) return ClaudeRegisterFailed{"couldn't run claude: " + add.start_error};
    if (add.timed_out)
        return ClaudeRegisterFailed{fmt::format("`claude mcp add` didn't answer within {} seconds", seconds_text(limit))};
    const std::string text = claude_output_text(add.output);
    // Comes before the exit status, or a missing command would be reported as a failed `mcp add`.
    if (is_command_missing(text)) return ClaudeRegisterFailed{"Claude Code isn't installed (the `claude` command wasn't found)"};
    if (add.output.status != 0) return ClaudeRegisterFailed{fmt::format("`claude mcp add` failed: {}", trim_ws(text))};
    ClaudeStatusRead after = read_status(server_path, limit);
    return ClaudeRegistered{after.status};
}

void claude_connect_worker(SharedSlot<ClaudeJobResult> slot, Redraw redraw, bool connect) {
    slot->put(claude_job(connect, mcp_server_path()));
    if (redraw) redraw();
}

UpdateJobResult update_check_job() {
    auto release = check_for_update(true);
    if (!release) return UpdateFailed{release.error().full()};
    // Two layers: the outer result holds an error, the inner optional is empty when there is
    // nothing to install.
    if (!*release) return UpdateUpToDate{};
    auto path = download_update(**release);
    if (!path) return UpdateFailed{path.error().full()};
    return UpdateReady{(*release)->version, path->string()};
}

void install_update_worker(SharedSlot<UpdateJobResult> slot, Redraw redraw) {
    slot->put(update_check_job());
    if (redraw) redraw();
}

void settings_signin_worker(Sender<AccountUpdate> tx, Redraw redraw, Account account, SignInHooks hooks) {
    auto send = [&](AccountUpdate u) {
        tx.send(std::move(u));
        if (redraw) redraw();
    };
    auto started = start_device_sign_in(account.server, device_name("Veltrane"));
    if (!started) {
        send(AccountFailed{started.error().full()});
        return;
    }
    if (hooks.open_url) hooks.open_url(started->verify_url);
    else (void)open_web_url(started->verify_url);
    // The window gets this flag inside the waiting message, so the message must go out before the
    // wait below blocks.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    send(AccountWaiting{{started->user_code, started->verify_url, cancel}});
    auto approval = wait_for_sign_in(account.server, *started, *cancel);
    if (!approval) {
        // A wait ended by a cancel is not reported as a failure.
        if (!cancel->load()) send(AccountFailed{approval.error().full()});
        return;
    }
    // The user may have cancelled while the approval was on its way: store nothing then.
    Account signed_in{account.server, approval->token, approval->email};
    bool cancelled = cancel->load();
    Result<Config> saved = Config{};
    // The callback looks at the flag again and writes its finding to the outer `cancelled`,
    // captured by reference. That is tested before `saved`, so a late cancel ends quietly with the
    // account unchanged.
    if (!cancelled) saved = update_config([&](Config& c) {
        cancelled = cancel->load();
        if (!cancelled) c.account = signed_in;
    });
    if (cancelled) {
        return;
    }
    if (!saved) {
        send(AccountFailed{"couldn't save the sign-in: " + saved.error().full()});
        return;
    }
    // Sent before the account info is fetched, so the window shows the sign-in without waiting for
    // another request.
    send(AccountSignedIn{signed_in});
    auto info = fetch_account_info(signed_in);
    send(info ? AccountInfoRead{true, ""} : AccountInfoRead{false, info.error().full()});
}

void account_refresh_worker(Sender<AccountUpdate> tx, Redraw redraw, Account account) {
    auto info = fetch_account_info(account);
    tx.send(info ? AccountInfoRead{true, ""} : AccountInfoRead{false, info.error().full()});
    if (redraw) redraw();
}

Status sign_out(const Account& account, const std::function<void(Account)>& revoke, const Config* view,
                std::optional<Error>* unreadable) {
    const Account signed_out{account.server, "", ""};
    if (view) {
        if (auto saved = update_config_over(*view, [&](Config& c) { c.account = signed_out; }, unreadable); !saved)
            return fail(saved.error());
    } else if (auto saved = save_account(signed_out.server, "", ""); !saved) {
        return saved;
    }
    if (revoke) revoke(account);
    else start_detached("sign-out", [account] { sign_out_device(account); });
    return {};
}

}  // namespace veltrane::settings
