/*
 * Checks how the settings window's state changes when background jobs report back, without running
 * a job. Results for Claude Code and for updates are applied directly to a state, and the text,
 * colours and buttons are then derived from it. Account messages go through a real channel
 * instead, and draining it updates the window state, the config being edited and the saved config
 * together. The order of messages matters there, as does the moment the sender goes away.
 */
#include <gtest/gtest.h>

#include "settings/jobs.h"

using namespace veltrane;
using namespace veltrane::settings;

TEST(ClaudeJob, ResultsChangeStatusAndLine) {
    struct Case {
        const char* name;
        ClaudeJobResult result;
        std::optional<ClaudeStatus> registration;
        std::optional<Message> message;
    };
    // The starting status in each row. The failed row expects it again, since a failed
    // registration leaves the known status alone.
    const ClaudeStatus before = ClaudeNotConnected{};
    // The line shown depends on the status read after registering, not on the command having
    // succeeded. A plain status read sets no line at all.
    const Case cases[] = {
        {"status read", ClaudeStatusRead{ClaudeConnected{}, std::nullopt}, ClaudeConnected{}, std::nullopt},
        {"registered and connected", ClaudeRegistered{ClaudeConnected{}}, ClaudeConnected{},
         success("Connected. Start a new Claude Code session to use Veltrane.")},
        // The add command succeeded, but the status read afterwards disagrees: no "Connected".
        {"registered elsewhere", ClaudeRegistered{ClaudeOtherLocation{"/x/veltrane-mcp"}},
         ClaudeOtherLocation{"/x/veltrane-mcp"}, error_line("Claude Code still points to /x/veltrane-mcp.")},
        {"registered but not listed", ClaudeRegistered{ClaudeNotConnected{}}, ClaudeNotConnected{},
         error_line("Claude Code accepted the command but doesn't list Veltrane.")},
        {"failed", ClaudeRegisterFailed{"boom"}, before, error_line("boom")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so no message is left over from the one before.
        ClaudeState state{before, std::nullopt};
        apply_claude_result(state, c.result);
        EXPECT_EQ(state.registration, c.registration);
        EXPECT_EQ(state.message, c.message);
    }
}

TEST(ClaudeJob, CardFollowsTheStatus) {
    using Col = ClaudeView::Colour;
    struct Case {
        std::optional<ClaudeStatus> status;
        bool busy;
        std::string text;
        Col colour;
        std::string label;
        bool primary, enabled;
    };
    // While busy, the text, the colour and the enabled flag are overridden, but the label and the
    // primary flag still follow the last status: a connected card reads "Checking…" with a
    // disabled "Reconnect". An unknown status looks the same as a busy one, except that its button
    // is labelled "Connect".
    const Case cases[] = {
        {std::nullopt, false, "Checking…", Col::Grey, "Connect", true, false},
        {ClaudeConnected{}, true, "Checking…", Col::Grey, "Reconnect", false, false},
        {ClaudeConnected{}, false, "● Connected", Col::Green, "Reconnect", false, true},
        {ClaudeOtherLocation{"/o"}, false, "● Connected to another copy of Veltrane", Col::Red, "Connect", true, true},
        {ClaudeNotConnected{}, false, "Not connected", Col::Grey, "Connect", true, true},
        {NoClaudeCode{}, false, "Claude Code isn't installed on this computer", Col::Grey, "Connect", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClaudeView v = claude_view(ClaudeState{c.status, std::nullopt}, c.busy);
        EXPECT_EQ(v.status_text, c.text);
        EXPECT_EQ(v.colour, c.colour);
        EXPECT_EQ(v.button_label, c.label);
        EXPECT_EQ(v.button_primary, c.primary);
        EXPECT_EQ(v.button_enabled, c.enabled);
    }
    EXPECT_EQ(claude_view(ClaudeState{ClaudeOtherLocation{"/o"}, std::nullopt}, false).other_location_note,
              "It points to /o. Reconnect to use this one.");
}

// One state goes through all the results in turn, so each step also checks what the previous one
// left behind.
TEST(UpdateJob, ResultsAndHints) {
    UpdateState state;
    EXPECT_EQ(update_hint(state, false), "New versions install when Veltrane restarts");
    EXPECT_EQ(update_hint(state, true), "Checking for updates…");
    apply_update_result(state, UpdateUpToDate{});
    EXPECT_EQ(state.message, success("You have the latest version."));
    apply_update_result(state, UpdateFailed{"offline"});
    EXPECT_EQ(state.message, error_line("offline"));
    // A ready update clears the earlier error line and is kept as a pair of version and path, from
    // which the hint then takes its version.
    apply_update_result(state, UpdateReady{"0.2.0", "/u/a.zip"});
    EXPECT_FALSE(state.message);
    EXPECT_EQ(state.staged, std::make_pair(std::string("0.2.0"), std::string("/u/a.zip")));
    EXPECT_EQ(update_hint(state, false), "Version 0.2.0 is ready. Veltrane restarts in a second to install it.");
    // A later download replaces the staged one.
    apply_update_result(state, UpdateReady{"0.2.1", "/u/b.zip"});
    EXPECT_EQ(state.staged->first, "0.2.1");
}

// The account channel's messages in the orders workers send them.
TEST(AccountDrain, SignInRefreshAndFailure) {
    auto [tx, rx] = make_channel<AccountUpdate>();
    AccountState state;
    // The state owns the receiving end; while it is set, a worker may still send.
    state.rx.emplace(std::move(rx));
    // config is what the window is editing and saved is what was last stored. They differ on
    // purpose here, to show which parts a drain touches.
    Config config, saved;
    config.upload.copy_link = false;  // an unsaved edit stays
    EXPECT_EQ(account_card(state, saved), AccountCard::SignedOut);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The cancel flag is shared, so the sign-in that is waiting and the state's pending entry can
    // refer to the same one.
    tx.send(AccountWaiting{{"ABCD", "https://s.test/verify", cancel}});
    drain_account_updates(state, config, saved);
    ASSERT_TRUE(state.pending);
    EXPECT_EQ(state.pending->user_code, "ABCD");
    EXPECT_EQ(account_card(state, saved), AccountCard::Waiting);

    // Both messages are queued before a single drain, which has to apply them in order: the
    // sign-in ends the waiting, then the failed read supplies the hint.
    tx.send(AccountSignedIn{{"", "tok", ""}});
    tx.send(AccountInfoRead{false, "offline"});
    drain_account_updates(state, config, saved);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(state.message, success("Signed in as ."));
    EXPECT_EQ(saved.account.token, "tok");
    EXPECT_EQ(config.account.token, "tok");
    // Signing in copies the account into both configs but leaves the rest of the edited one alone.
    EXPECT_FALSE(config.upload.copy_link);
    // Failing to read the account details doesn't sign the user out; the card stays and the hint
    // shows the reason.
    EXPECT_EQ(account_card(state, saved), AccountCard::SignedIn);
    EXPECT_EQ(signed_in_hint(state), "offline");
    EXPECT_TRUE(state.rx);  // the worker has not ended yet
    EXPECT_FALSE(account_refresh_due(state, saved));

    { auto gone = std::move(tx); }
    // The sender was destroyed at the end of the block above, which closes the channel. This drain
    // finds nothing more to come and drops the receiver.
    drain_account_updates(state, config, saved);
    EXPECT_FALSE(state.rx);

    AccountState failing;
    auto [tx2, rx2] = make_channel<AccountUpdate>();
    failing.rx.emplace(std::move(rx2));
    // Set by hand to stand for a sign-in already waiting, so the failure has something to clear.
    failing.pending = PendingSignIn{"X", "u", cancel};
    tx2.send(AccountFailed{"the code expired — please try again"});
    drain_account_updates(failing, config, saved);
    EXPECT_FALSE(failing.pending);
    EXPECT_EQ(failing.message, error_line("the code expired — please try again"));
}

// A refresh is due while there is a token but no account info yet. Once info has arrived it is no
// longer due, so asking on every frame doesn't start a worker each time.
TEST(AccountDrain, RefreshIsDueOnceWhenSignedIn) {
    Config saved;
    AccountState state;
    EXPECT_FALSE(account_refresh_due(state, saved));
    saved.account.token = "  ";
    EXPECT_FALSE(account_refresh_due(state, saved));  // white space only is signed out
    saved.account.token = "t";
    EXPECT_TRUE(account_refresh_due(state, saved));
    EXPECT_EQ(signed_in_hint(state), "Checking…");
    // A successful read also removes the hint, where a failed one would show its error.
    state.info = AccountInfoRead{true, ""};
    EXPECT_FALSE(account_refresh_due(state, saved));
    EXPECT_EQ(signed_in_hint(state), std::nullopt);
}
