#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture/fixture_server.h"
#include "fixture/files.h"
#include "service/service_fixture.h"
#include "settings/workers.h"

using namespace veltrane;
using namespace veltrane::settings;
using veltrane::testing::PollOutcome;
using veltrane::testing::ScopedEnv;
using veltrane::testing::ServiceFixture;
using veltrane::testing::TempDir;
using veltrane::testing::file_text;

namespace {

// A stand-in `claude` reached through the login shell: it logs its arguments and answers
// `mcp get` with the script's ANSWER.
class ClaudeStandIn : public ::testing::Test {
protected:
    // Must stay the first member: the paths and HOME below are built from it, and as members are
    // destroyed in reverse order it also outlives them.
    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "claude.log";
    fs::path server = tmp.path() / "veltrane-mcp";
    ScopedEnv shell{"SHELL", "/bin/sh"};
    ScopedEnv home{"HOME", tmp.path().string()};
    std::optional<ScopedEnv> path;

    void SetUp() override {
        fs::create_directories(bin);
        // The file only has to exist. Connecting with a path where there is none ends in a
        // "couldn't find" failure.
        std::ofstream(server) << "";
        // A login shell may reset PATH from the profile; the stand-in's folder is put back first.
        std::ofstream(tmp.path() / ".profile") << "PATH=" << bin.string() << ":/usr/bin:/bin\n";
        path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    }
    // Writes the script anew on each call, while its log keeps growing. The answer is pasted
    // between single quotes, so it must not contain one. `extra` runs after the logging and before
    // the `get` branch, for every subcommand, so it can override any answer; it must end with a
    // line feed, or the `if` after it would join its last line. The temporary stream closes at the
    // end of its statement, so the script is complete before it is run.
    void install(const std::string& get_answer, int get_status = 0, const std::string& extra = "") {
        const fs::path p = bin / "claude";
        std::ofstream(p) << "#!/bin/sh\n"
                         << "echo \"$*\" >> '" << log.string() << "'\n"
                         << extra << "if [ \"$2\" = get ]; then printf '%s\\n' '" << get_answer << "'; exit "
                         << get_status << "; fi\nexit 0\n";
        ::chmod(p.c_str(), 0755);
    }
};

}  // namespace

TEST_F(ClaudeStandIn, StatusFollowsTheAnswer) {
    struct Case {
        std::string answer;
        int status;
        ClaudeStatus expected;
    };
    // The path is compared after leading spaces and quotes are dropped: the first answer names
    // `server` itself and counts as connected, the second names another path, which is reported
    // without its quotes. The third depends on exit status 1 with no command line to read.
    const Case cases[] = {
        {"  Command: " + server.string(), 0, ClaudeConnected{}},
        {"Command: \"/elsewhere/veltrane-mcp\"", 0, ClaudeOtherLocation{"/elsewhere/veltrane-mcp"}},
        {"No MCP server found", 1, ClaudeNotConnected{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        install(c.answer, c.status);
        auto result = claude_job(false, server);
        // Stops here on another alternative, since std::get would throw on it.
        ASSERT_TRUE(std::holds_alternative<ClaudeStatusRead>(result));
        EXPECT_EQ(std::get<ClaudeStatusRead>(result).status, c.expected);
    }
    // A missing command has a status of its own, distinct from a claude that runs but doesn't know
    // the server.
    fs::remove(bin / "claude");
    auto missing = claude_job(false, server);
    EXPECT_EQ(std::get<ClaudeStatusRead>(missing).status, ClaudeStatus{NoClaudeCode{}});
}

TEST_F(ClaudeStandIn, ConnectRemovesAddsAndReadsBack) {
    install("Command: " + server.string());
    auto result = claude_job(true, server);
    ASSERT_TRUE(std::holds_alternative<ClaudeRegistered>(result));
    EXPECT_EQ(std::get<ClaudeRegistered>(result).status, ClaudeStatus{ClaudeConnected{}});
    // The exact comparison pins the order: remove, add, then the get from which the status is
    // read. It holds because this is the first job of the test; the script appends, so an earlier
    // job's lines would be in the log too.
    EXPECT_EQ(file_text(log), "mcp remove veltrane --scope user\nmcp add --scope user veltrane -- " +
                                  server.string() + "\nmcp get veltrane\n");

    auto not_beside = claude_job(true, tmp.path() / "nowhere" / "veltrane-mcp");
    EXPECT_EQ(std::get<ClaudeRegisterFailed>(not_beside).text,
              "couldn't find " + (tmp.path() / "nowhere" / "veltrane-mcp").string() + " next to Veltrane");

    // Only `add` fails here; `remove` still exits with 0. The failure text carries what the script
    // wrote to standard error, without its line feed.
    install("x", 0, "if [ \"$2\" = add ]; then echo 'bad scope' >&2; exit 3; fi\n");
    EXPECT_EQ(std::get<ClaudeRegisterFailed>(claude_job(true, server)).text, "`claude mcp add` failed: bad scope");
}

// The script sleeps for every subcommand, so `remove` hangs as well, yet the failure names `add`:
// a removal that times out doesn't stop the registration. The bound of 10 seconds lies well below
// the 30 of a single sleep, so waiting for even one script to finish fails the test. The limit of
// 300 ms appears as 1 in the texts.
TEST_F(ClaudeStandIn, AHungClaudeIsEndedWithinTheLimit) {
    install("x", 0, "/bin/sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    auto check = claude_job(false, server, std::chrono::milliseconds(300));
    auto connect = claude_job(true, server, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto& read = std::get<ClaudeStatusRead>(check);
    EXPECT_EQ(read.status, ClaudeStatus{ClaudeNotConnected{}});
    EXPECT_EQ(read.problem, "`claude mcp get` didn't answer within 1 seconds");
    EXPECT_EQ(std::get<ClaudeRegisterFailed>(connect).text, "`claude mcp add` didn't answer within 1 seconds");
}

namespace {

// `file` needs `tmp`, and `config_env` needs `file`, so the members must keep this order.
class AccountWorkers : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path().string()};
    fs::path file = tmp.path() / "config.toml";
    ScopedEnv config_env{"VELTRANE_CONFIG", file.string()};
    ServiceFixture fx;
    void SetUp() override { fx.export_env(); }

    // Runs the sign-in worker to its end and returns what it sent.
    std::vector<AccountUpdate> sign_in(std::function<void(const std::string&)> on_open = {}) {
        // The worker is joined before the channel is drained, so try_recv finds every message
        // without waiting. `opened` is filled on the worker's thread and read only after the join,
        // which is why it needs no lock.
        auto [tx, rx] = make_channel<AccountUpdate>();
        std::vector<std::string> opened;
        SignInHooks hooks;
        hooks.open_url = [&](const std::string& u) {
            opened.push_back(u);
            if (on_open) on_open(u);
        };
        std::thread worker(settings_signin_worker, tx, Redraw{}, Account{}, hooks);
        worker.join();
        std::vector<AccountUpdate> got;
        while (auto u = rx.try_recv()) got.push_back(std::move(*u));
        // Checked for every sign-in made through this helper, failed ones included: the page is
        // opened exactly once.
        EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/device?code=ABCD-EFGH"});
        return got;
    }
};

}  // namespace

TEST_F(AccountWorkers, SignInStoresTheTokenAndReadsTheAccountOnce) {
    auto got = sign_in();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<AccountWaiting>(got[0]));
    ASSERT_TRUE(std::holds_alternative<AccountSignedIn>(got[1]));
    EXPECT_EQ(std::get<AccountSignedIn>(got[1]).account.token, "tok-123");
    EXPECT_TRUE(std::get<AccountInfoRead>(got[2]).ok);
    EXPECT_EQ(config_or_default(load_config()).account.token, "tok-123");
    // One request in all: the worker's own reading of the account, which arrives as the third
    // message.
    EXPECT_EQ(fx.requests_to("/api/me").size(), 1u);
}

// The approval is already on its way when the user cancels: no token is stored, nothing is said.
TEST_F(AccountWorkers, CancelAfterTheApprovalStoresNoToken) {
    auto [tx, rx] = make_channel<AccountUpdate>();
    std::shared_ptr<std::atomic<bool>> cancel;
    // The callback takes messages until it meets the one with the cancel flag. The worker must
    // therefore send Waiting before it polls, or this loop never ends.
    fx.on_poll([&] {
        // The window has taken the Waiting message with its flag; the user cancels now.
        while (!cancel) {
            if (auto u = rx.try_recv())
                if (auto* w = std::get_if<AccountWaiting>(&*u)) cancel = w->pending.cancel;
        }
        // Set while the poll is under way, so a worker that looked at the flag only before polling
        // would miss it and store the token.
        cancel->store(true);
    });
    SignInHooks hooks;
    hooks.open_url = [](const std::string&) {};
    std::thread(settings_signin_worker, tx, Redraw{}, Account{}, hooks).join();
    std::vector<AccountUpdate> rest;
    while (auto u = rx.try_recv()) rest.push_back(std::move(*u));
    // Waiting was already taken in the callback, so even a single message here means the worker
    // spoke after the cancel.
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(config_or_default(load_config()).account.token, "");
}

// An expired code ends the worker after two messages: the failure follows directly, with no
// account reading after it.
TEST_F(AccountWorkers, FailuresAreSentAsText) {
    fx.set_poll(PollOutcome::Expired);
    auto got = sign_in();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<AccountFailed>(got[1]).text, "the code expired — please try again");
}

// The revoke callback stands in for the request to the service and records what it is given. It
// has to be called before sign_out returns, as the list is read straight afterwards.
TEST_F(AccountWorkers, SignOutRevokesOnlyAfterTheSave) {
    ASSERT_TRUE(save_account("", "tok-123", "user@example.com"));
    std::vector<Account> revoked;
    ASSERT_TRUE(sign_out(Account{"", "tok-123", "user@example.com"}, [&](Account a) { revoked.push_back(a); }));
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].token, "tok-123");
    EXPECT_EQ(config_or_default(load_config()).account, Account{});

    // A settings path that cannot be written: the token stays valid at the service.
    ScopedEnv unwritable("VELTRANE_CONFIG", (tmp.path() / "dir-not-file").string() + "/");
    // Drops the entry of the first sign-out, so that the list speaks for the second one alone.
    revoked.clear();
    // Revoking first would leave a dead token in the settings whenever the save fails.
    EXPECT_FALSE(sign_out(Account{"", "tok-123", ""}, [&](Account a) { revoked.push_back(a); }));
    EXPECT_TRUE(revoked.empty());
}
