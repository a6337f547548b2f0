/*
 * Tests device sign-in at three levels: the start request, the polling loop, and the worker that
 * joins both, saves the account and reports progress. HTTP goes to a real ServiceFixture, but time
 * comes from a FakeClock whose sleeps return at once and move the clock on, so waits of many
 * minutes take almost no real time. The fixture's poll hook notes the fake time of each poll, and
 * the clock's sleep hook lets a test cancel at an exact moment. Worker tests also point HOME at a
 * temporary folder, where the account is saved and read back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>

#include "config/config.h"
#include "service/connection.h"
#include "service/service_fixture.h"
#include "service/signin.h"
#include "fixture/fixture_server.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono;
using std::string;

namespace {

// A monotonic clock that only moves when the code under test sleeps.
class FakeClock {
public:
    // The returned functions keep a pointer to this object, so the FakeClock must outlive the
    // sign-in that uses them.
    SignInClock clock() {
        return {[this] { return steady_clock::time_point(nanoseconds(now_ns_.load())); },
                [this](milliseconds d) {
                    now_ns_ += duration_cast<nanoseconds>(d).count();
                    ++sleeps_;
                    // Runs after the clock has moved, on the thread that slept, with the number of
                    // sleeps so far.
                    if (on_sleep) on_sleep(sleeps_);
                }};
    }
    // Drops fractions: 2.5 s reads as 2 s.
    seconds elapsed() const { return duration_cast<seconds>(nanoseconds(now_ns_.load())); }
    std::function<void(int sleeps)> on_sleep;

private:
    // Atomic because the poll hook reads the time on a server thread. sleeps_ is touched by the
    // sleeping thread alone and can be a plain int.
    std::atomic<std::int64_t> now_ns_{0};
    int sleeps_ = 0;
};

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx.export_env();
        // Runs on the server thread, hence the lock here and in polls().
        fx.on_poll([this] {
            std::lock_guard lock(mutex);
            poll_times.push_back(fake.elapsed());
        });
    }
    // Builds the sign-in by hand, with the fixture's default device code, so that polling can be
    // tested without a start request and with any interval and lifetime.
    SignIn sign_in(std::uint64_t interval, std::uint64_t expires_in) const {
        return {"dev-code-1", "ABCD-EFGH", "https://example.invalid/d", interval, expires_in};
    }
    std::vector<seconds> polls() {
        std::lock_guard lock(mutex);
        return poll_times;
    }

    ServiceFixture fx;
    FakeClock fake;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::vector<seconds> poll_times;
};

}  // namespace

TEST_F(SignInTest, StartSendsTheNameAndReadsTheCode) {
    auto s = start_device_sign_in("", "Veltrane on pc");
    ASSERT_TRUE(s) << s.error().full();
    // A default DeviceStart holds the values the fixture hands out, so nothing is spelled out
    // twice.
    const DeviceStart d;
    EXPECT_EQ(*s, (SignIn{d.device_code, d.user_code, d.verify_url, d.interval, d.expires_in}));
    auto sent = fx.requests_to("/api/device/start").back();
    EXPECT_EQ(sent.body, R"({"name":"Veltrane on pc"})");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Starting a sign-in sends neither a token nor the device fingerprint.
    EXPECT_EQ(sent.header("Authorization"), "");
    EXPECT_EQ(sent.header("X-Veltrane-Device"), "");
}

TEST_F(SignInTest, StartErrors) {
    struct Case {
        CannedReply reply;
        string error;
    } cases[] = {
        {{500, R"({"message": "maintenance"})"}, "maintenance"},
        {{404, R"([])"}, "the Veltrane server answered 404 Not Found"},
        {{200, "<html>", "text/html"}, "unexpected reply from the Veltrane server: "},
        {{200, R"({"device_code": "d", "verify_url": "u", "interval": 1, "expires_in": 5})"},
         "missing field `user_code`"},
        {{200, R"({"device_code": "d", "user_code": "c", "verify_url": "u", "interval": "5", "expires_in": 5})"},
         "invalid type: a string, expected an unsigned 64-bit integer for `interval`"},
        {{200, R"({"device_code": "d", "user_code": "c", "verify_url": "u", "interval": 1, "expires_in": -1})"},
         "invalid type: a negative integer, expected an unsigned 64-bit integer for `expires_in`"},
    };
    for (auto& c : cases) {
        // Replaces the reply of the row before.
        fx.set_reply("/api/device/start", c.reply);
        auto s = start_device_sign_in("", "Veltrane");
        ASSERT_FALSE(s) << c.reply.body;
        // Compares the beginning only, since the parser's own wording follows some of these texts.
        EXPECT_TRUE(s.error().full().starts_with(c.error)) << s.error().full();
    }
    // Takes the place of the fixture's address for the rest of the test. Nothing is expected to
    // listen on port 1, so the connection is refused at once; the error shows the address without
    // its trailing slash.
    ScopedEnv env("VELTRANE_SERVER", "http://127.0.0.1:1/");
    auto s = start_device_sign_in("", "Veltrane");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().full().starts_with("couldn't reach the Veltrane server at http://127.0.0.1:1 ("))
        << s.error().full();
}

TEST_F(SignInTest, Outcomes) {
    struct Case {
        PollOutcome outcome;
        int pending;
        string token_or_error;
        bool ok;
    } cases[] = {
        {PollOutcome::Approved, 2, "tok-123", true},
        {PollOutcome::Denied, 1, "sign-in was cancelled in the browser", false},
        {PollOutcome::Expired, 0, "the code expired — please try again", false},
    };
    for (auto& c : cases) {
        fx.set_poll(c.outcome, c.pending);
        // Forgets the polls of the earlier rows, so the count below belongs to this row.
        fx.clear_requests();
        auto r = wait_for_sign_in("", sign_in(1, 600), cancel, fake.clock());
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().full();
            EXPECT_EQ(r->token, c.token_or_error);
            EXPECT_EQ(r->email, "user@example.com");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().full(), c.token_or_error);
        }
        auto sent = fx.requests_to("/api/device/poll");
        // Each pending answer costs one poll, and one more brings the outcome: 2 pending make 3
        // polls.
        ASSERT_EQ(sent.size(), static_cast<size_t>(c.pending + 1));
        EXPECT_EQ(sent[0].body, R"({"device_code":"dev-code-1"})");
    }
}

// The "status" member decides, not the HTTP status, so an approval sent with a 500 still signs in.
// The email is optional and becomes empty if it is missing or not a string. A token that is empty
// or not a string fails the sign-in.
TEST_F(SignInTest, ApprovalRepliesAreReadWhateverTheStatus) {
    struct Case {
        CannedReply reply;
        string token, email, error;
    } cases[] = {
        {{500, R"({"status": "approved", "token": "t5", "email": "e@x"})"}, "t5", "e@x", ""},
        {{200, R"({"status": "approved", "token": "t6", "email": 3})"}, "t6", "", ""},
        {{200, R"({"status": "approved", "token": "t7"})"}, "t7", "", ""},
        {{200, R"({"status": "approved", "token": "", "email": "e@x"})"}, "", "", "the server didn't send a token"},
        {{200, R"({"status": "approved", "token": 9})"}, "", "", "the server didn't send a token"},
    };
    for (auto& c : cases) {
        fx.set_reply("/api/device/poll", c.reply);
        auto r = wait_for_sign_in("", sign_in(1, 60), cancel, fake.clock());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.reply.body << ": " << r.error().full();
            EXPECT_EQ(r->token, c.token);
            EXPECT_EQ(r->email, c.email);
        } else {
            ASSERT_FALSE(r) << c.reply.body;
            EXPECT_EQ(r.error().full(), c.error);
        }
    }
}

TEST_F(SignInTest, PollsEveryIntervalUntilTheDeadline) {
    fx.set_poll(PollOutcome::Approved, 2);
    ASSERT_TRUE(wait_for_sign_in("", sign_in(5, 600), cancel, fake.clock()));
    // The wait comes before the poll, so the first one is at 5 s and not at 0 s.
    EXPECT_EQ(polls(), (std::vector<seconds>{5s, 10s, 15s}));

    poll_times.clear();
    fx.set_poll(PollOutcome::Approved, 1);
    ASSERT_TRUE(wait_for_sign_in("", sign_in(0, 600), cancel, fake.clock()));
    // The clock goes on from 15 s. An interval of 0 is treated as 1 s, which keeps the loop from
    // polling without a pause.
    EXPECT_EQ(polls(), (std::vector<seconds>{16s, 17s}));
}

// A last wait that would pass the deadline is cut short, and one more poll is made at the deadline
// itself. With 7 and 10 the polls come at 7 s and 10 s; with 100 and a lifetime capped at 900 s
// they come at 100 s, 200 s and so on up to 900 s, nine in all.
TEST_F(SignInTest, GivesUpAtTheDeadline) {
    struct Case {
        std::uint64_t interval, expires_in;
        seconds waited;
        size_t polls;
    } cases[] = {
        {100, 3600, 900s, 9},  // never more than 900 s
        {0, 0, 0s, 0},         // an expired code is not polled
        {std::numeric_limits<std::uint64_t>::max(), 30, 30s, 1},  // a huge interval stops at the deadline
        {7, 10, 10s, 2},
    };
    fx.set_poll(PollOutcome::Pending);
    for (auto& c : cases) {
        // A new clock for each row, so that elapsed() starts from zero and equals the time waited.
        FakeClock clock;
        fx.clear_requests();
        auto r = wait_for_sign_in("", sign_in(c.interval, c.expires_in), cancel, clock.clock());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), "the code expired — please try again");
        EXPECT_EQ(clock.elapsed(), c.waited) << c.interval << "/" << c.expires_in;
        EXPECT_EQ(fx.requests_to("/api/device/poll").size(), c.polls) << c.interval << "/" << c.expires_in;
    }
}

// A poll that gets an unusable reply doesn't end the sign-in. Polls at 1 s, 2 s and 3 s all fail,
// and the caller sees the expiry message, not the reply error.
TEST_F(SignInTest, FailedPollsAreRetried) {
    fx.set_fault(ServiceFault::Html500);
    auto r = wait_for_sign_in("", sign_in(1, 3), cancel, fake.clock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "the code expired — please try again");
    EXPECT_EQ(fx.requests_to("/api/device/poll").size(), 3u);
}

TEST_F(SignInTest, CancelIsSeenWithinASlice) {
    fx.set_poll(PollOutcome::Pending);
    fake.on_sleep = [this](int sleeps) {
        // The 25th sleep ends at 2.5 s. The polls at 1 s and 2 s came after sleeps 10 and 20, so
        // the flag is set in the middle of a wait, and elapsed() cuts 2.5 s down to 2 s.
        if (sleeps == 25) cancel = true;
    };
    auto r = wait_for_sign_in("", sign_in(1, 600), cancel, fake.clock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "cancelled");
    EXPECT_EQ(fake.elapsed(), 2s);  // 25 slices of 100 ms: two polls made, stopped in the third wait
    EXPECT_EQ(fx.requests_to("/api/device/poll").size(), 2u);
}

namespace {

// What one worker run left behind: its messages in order, the addresses it asked to open and the
// number of redraw requests.
struct WorkerRun {
    std::vector<SignInProgress> messages;
    std::vector<string> opened;
    int redraws = 0;
};

}  // namespace

class SignInWorkerTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        // Keeps the saved settings out of the real home folder. home is declared after tmp, so
        // HOME is restored before the folder is removed.
        home.emplace("HOME", tmp.path().string());
    }
    // Runs the worker on the calling thread and collects the messages once it has returned, so
    // nothing has to be waited for. A caller that wants to cancel passes its own flag and keeps a
    // share of it.
    WorkerRun run(std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false)) {
        WorkerRun out;
        auto [tx, rx] = make_channel<SignInProgress>();
        SignInWorkerHooks hooks;
        hooks.clock = fake.clock();
        // Records the address, so no browser opens during the tests.
        hooks.open_url = [&](const string& u) { out.opened.push_back(u); };
        signin_worker(tx, [&] { ++out.redraws; }, flag, hooks);
        while (auto m = rx.try_recv()) out.messages.push_back(std::move(*m));
        return out;
    }
    TempDir tmp;
    std::optional<ScopedEnv> home;
};

TEST_F(SignInWorkerTest, ApprovedSignInIsStoredAndReported) {
    fx.set_poll(PollOutcome::Approved, 1);
    auto out = run();
    const DeviceStart d;
    EXPECT_EQ(out.opened, std::vector<string>{d.verify_url});
    // Guards the access to messages[0]; the full count is checked further down, after the waiting
    // message has been looked at.
    ASSERT_GE(out.messages.size(), 1u);
    auto* waiting = std::get_if<SignInWaiting>(&out.messages[0]);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->user_code, d.user_code);
    EXPECT_EQ(waiting->verify_url, d.verify_url);
    ASSERT_EQ(out.messages.size(), 2u);
    // One redraw for each message, so the window gets to show both.
    EXPECT_EQ(out.redraws, 2);

    // Read back from disk, to show that the account was really saved and not just reported.
    auto saved = load_config();
    auto* done = std::get_if<SignInSignedIn>(&out.messages[1]);
    ASSERT_TRUE(done);
    // The configured server is stored (empty here), not the VELTRANE_SERVER address used.
    EXPECT_EQ(done->account, (Account{"", "tok-123", "user@example.com"}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->account, done->account);
}

TEST_F(SignInWorkerTest, FailuresAreReportedWithTheirCauses) {
    fx.set_poll(PollOutcome::Denied);
    auto out = run();
    ASSERT_EQ(out.messages.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<SignInError>(out.messages[1]));
    EXPECT_EQ(std::get<SignInError>(out.messages[1]).message, "sign-in was cancelled in the browser");

    // The settings folder cannot be made: nothing stored, the save error is the cause.
    {
        fx.set_poll(PollOutcome::Approved);
        TempDir blocked;
        // Hides the HOME from SetUp until the end of this block, so the blocked folder affects
        // this run alone.
        ScopedEnv home_here("HOME", blocked.path().string());
        // A plain file where a folder is needed makes the creation fail whatever rights the user
        // has, which a read-only folder would not do for root.
        std::ofstream(blocked.path() / "Library") << "a file in the way";
        out = run();
        ASSERT_EQ(out.messages.size(), 2u);
        ASSERT_TRUE(std::holds_alternative<SignInError>(out.messages[1]));
        EXPECT_TRUE(std::get<SignInError>(out.messages[1]).message.starts_with("couldn't save the sign-in: "))
            << std::get<SignInError>(out.messages[1]).message;
    }

    fx.set_reply("/api/device/start", {200, "<html>", "text/html"});
    out = run();
    // When the start request fails there is no code to show, so the error is the first and only
    // message and no address is opened.
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_TRUE(std::get<SignInError>(out.messages[0]).message.starts_with("unexpected reply from the Veltrane server: "));
    EXPECT_TRUE(out.opened.empty());
    EXPECT_EQ(out.redraws, 1);
}

TEST_F(SignInWorkerTest, CancelledWorkerEndsSilently) {
    fx.set_poll(PollOutcome::Pending);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    fake.on_sleep = [&](int sleeps) {
        // The 15th sleep ends at 1.5 s, after the pending poll at 1 s and during the second wait.
        if (sleeps == 15) *flag = true;
    };
    auto out = run(flag);
    // A cancelled sign-in adds no error message: whoever set the flag already knows.
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SignInWaiting>(out.messages[0]));

    // Cancelled while the approving poll was under way: nothing is stored, nothing more is said.
    *flag = false;
    fake.on_sleep = nullptr;
    fx.set_poll(PollOutcome::Approved);
    // Replaces the hook from SetUp. It sets the flag before the approval is sent, so the worker
    // receives a valid token with the cancel already in force and has to check the flag once more
    // before saving.
    fx.on_poll([&] { *flag = true; });
    out = run(flag);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SignInWaiting>(out.messages[0]));
    EXPECT_EQ(config_or_default(load_config()).account.token, "");
}

TEST_F(SignInWorkerTest, DroppedWindowIsIgnored) {
    fx.set_poll(PollOutcome::Denied);
    auto [tx, rx] = make_channel<SignInProgress>();
    { auto gone = std::move(rx); }
    // With the receiver gone, send() reports failure by its return value.
    EXPECT_FALSE(tx.send(SignInError{"x"}));
    SignInWorkerHooks hooks;
    hooks.clock = fake.clock();
    hooks.open_url = [](const string&) {};
    // The redraw callback is null here, so the worker must cope with that as well as with a closed
    // channel. The single poll shows that it still went on to the denied answer.
    signin_worker(tx, nullptr, std::make_shared<std::atomic<bool>>(false), hooks);
    EXPECT_EQ(fx.requests_to("/api/device/poll").size(), 1u);
}

TEST(OpenWebUrl, RefusesAnythingButWebAddresses) {
    // Refusal is checked for other schemes, an option-like word, an empty string and a command
    // line. No acceptable address is tried, since that could open a browser.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "", "ftp://x.example/", "sh -c id"}) {
        auto r = open_web_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().message().starts_with("refusing to open ")) << url;
    }
}
