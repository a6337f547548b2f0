/*
 * Carries one device sign-in from the first request to the stored account. signin_worker calls the
 * other functions in order: a request fetches the codes, the confirmation page is opened, and
 * polling runs until there is an answer, the deadline passes or a cancel is seen. Progress leaves
 * only through the sender. The cancel flag is shared with whoever started the worker, so it is
 * read between sleeps, before each report and once more while the account is being written.
 */
#include "service/signin.h"

#include <algorithm>
#include <thread>

#include "base/process.h"
#include "net/http.h"
#include "service/connection.h"

namespace veltrane {

namespace {

using std::chrono::milliseconds;

// Longest single sleep, and so roughly how late a cancel can be noticed while waiting. A request
// already under way is not interrupted by it.
constexpr milliseconds kSlice{100};

// Used both for the local deadline and for the service's "expired" answer, so the two cases read
// the same.
Error expired_error() { return Error("the code expired — please try again"); }

}  // namespace

SignInClock SignInClock::system() {
    return {[] { return std::chrono::steady_clock::now(); }, [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

// Unlike a poll, a failure here is final and goes straight back to the caller.
Result<SignIn> start_device_sign_in(std::string_view server, std::string_view name) {
    auto req = service_request("POST", service_base_url(server) + "/api/device/start", service_timeouts::device_start);
    post_json_request(req, nlohmann::json{{"name", std::string(name)}});
    auto json = send_service_json_request(server, req);
    if (!json) return std::unexpected(json.error());

    SignIn s;
    // The loop's `name` hides the parameter, which is already in the request body by now. The
    // first absent or mistyped member ends the call, so no half-filled SignIn is returned.
    for (auto [field, name] : {std::pair{&s.device_code, "device_code"}, std::pair{&s.user_code, "user_code"},
                               std::pair{&s.verify_url, "verify_url"}}) {
        auto v = json_required_string(*json, name);
        if (!v) return std::unexpected(v.error());
        *field = std::move(*v);
    }
    for (auto [field, name] : {std::pair{&s.interval, "interval"}, std::pair{&s.expires_in, "expires_in"}}) {
        auto v = json_required_u64(*json, name);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    return s;
}

Result<SignInApproval> wait_for_sign_in(std::string_view server, const SignIn& sign_in,
                                        const std::atomic<bool>& cancel, const SignInClock& clock) {
    // Both values are capped before they become durations, so no product can overflow.
    const auto life = std::chrono::seconds(std::min<std::uint64_t>(sign_in.expires_in, kMaxSignInWait.count()));
    // The lower bound of 1 keeps an interval of 0 from polling without a pause.
    const auto interval = std::chrono::seconds(std::clamp<std::uint64_t>(sign_in.interval, 1, kMaxSignInWait.count()));
    // The life counts from this call, not from when the code was issued. With expires_in 0 the
    // first check below already reports expiry and nothing is polled.
    const auto deadline = clock.now() + life;
    const nlohmann::json body{{"device_code", sign_in.device_code}};

    for (;;) {
        const auto now = clock.now();
        if (now >= deadline) return fail(expired_error());
        // With a life of 12 s and an interval of 5 s, and ignoring request time, polls go out at
        // 5, 10 and 12 s. Rounding up keeps a remainder below one millisecond from becoming a wait
        // of zero.
        const milliseconds wait =
            std::min<milliseconds>(interval, std::chrono::ceil<milliseconds>(deadline - now));
        for (milliseconds waited{0}; waited < wait;) {
            // The flag is not looked at after the last slice or during the request, so an approval
            // can be returned although a cancel has come in. The worker therefore checks again.
            if (cancel.load()) return fail("cancelled");
            const milliseconds step = std::min(kSlice, wait - waited);
            clock.sleep(step);
            waited += step;
        }

        auto req = service_request("POST", service_base_url(server) + "/api/device/poll", service_timeouts::device_poll);
        post_json_request(req, body);
        auto resp = send_service_request(server, req);
        // No reply, a body that isn't a JSON object and a missing status all count as "no answer
        // yet", so a brief network failure doesn't end the sign-in. The HTTP status isn't
        // examined.
        if (!resp) continue;
        auto json = parse_json(resp->body);
        if (!json || !json->is_object()) continue;
        auto st = json->find("status");
        if (st == json->end() || !st->is_string()) continue;
        const auto& status = st->get_ref<const std::string&>();
        if (status == "approved") {
            // An absent or non-string member reads as empty, which is an error for the token but
            // accepted for the email.
            auto text = [&](const char* key) {
                auto it = json->find(key);
                return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            SignInApproval a{text("token"), text("email")};
            if (a.token.empty()) return fail("the server didn't send a token");
            return a;
        }
        if (status == "denied") return fail("sign-in was cancelled in the browser");
        if (status == "expired") return fail(expired_error());
    }
}

Status open_web_url(const std::string& url) {
    // The worker passes an address taken from the service's reply, and xdg-open would also open
    // files and other schemes.
    const std::string scheme = url_scheme(url);
    if (scheme != "http" && scheme != "https") return failf("refusing to open {}: not a web address", url);
    return spawn_detached({"xdg-open", url});
}

void signin_worker(Sender<SignInProgress> sender, std::function<void()> redraw,
                   std::shared_ptr<std::atomic<bool>> cancel, SignInWorkerHooks hooks) {
    // Sending comes before the redraw so that the redrawn window can find the message waiting.
    auto report = [&](SignInProgress message) {
        if (cancel->load()) return;
        (void)sender.send(std::move(message));
        if (redraw) redraw();
    };
    auto report_error = [&](const Error& e) { report(SignInError{e.full()}); };

    const Config config = config_or_default(load_config());
    // One value serves the start, the polls and the stored account, even if the settings change
    // during the wait.
    const std::string& server = config.account.server;

    auto sign_in = start_device_sign_in(server, device_name());
    if (!sign_in) return report_error(sign_in.error());
    if (hooks.open_url) hooks.open_url(sign_in->verify_url);
    report(SignInWaiting{sign_in->user_code, sign_in->verify_url});

    auto approval = wait_for_sign_in(server, *sign_in, *cancel, hooks.clock);
    if (!approval) return report_error(approval.error());
    // A cancel that arrives with the approval stores no token: the flag is looked at once more
    // under the settings lock, just before the account is written.
    if (cancel->load()) return;
    // Carries the decision made inside the callback out to the check that follows, which then ends
    // without a report.
    bool cancelled = false;
    auto saved = update_config([&](Config& c) {
        cancelled = cancel->load();
        if (!cancelled) c.account = Account{server, approval->token, approval->email};
    });
    if (cancelled) return;
    if (!saved) return report_error(saved.error().context("couldn't save the sign-in"));
    report(SignInSignedIn{Account{server, approval->token, approval->email}});
}

}  // namespace veltrane
