#pragma once
// Device sign-in: ask the service for a code, open its confirmation page, poll until the user
// approves or refuses, and store the approved account.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "config/config.h"
#include "base/channel.h"

namespace veltrane {

// The reply that starts an exchange.
struct SignIn {
    std::string device_code;
    std::string user_code;
    std::string verify_url;
    std::uint64_t interval = 0;    // seconds between polls; 0 counts as 1
    std::uint64_t expires_in = 0;  // life of the code in seconds; at most 900 are waited
    bool operator==(const SignIn&) const = default;
};

struct SignInApproval {
    std::string token;  // never empty
    std::string email;  // may be empty
};

// What the sign-in worker reports to its window, in this order.
struct SignInWaiting {
    std::string user_code;
    std::string verify_url;
};
struct SignInSignedIn {
    Account account;
};
struct SignInError {
    std::string message;  // the error and its causes joined by ": "
};
using SignInProgress = std::variant<SignInWaiting, SignInSignedIn, SignInError>;

// The monotonic clock and the sleep that the wait uses; tests pass a clock of their own.
struct SignInClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static SignInClock system();
};

// The longest wait for an approval, whatever the code's life.
inline constexpr std::chrono::seconds kMaxSignInWait{900};

// POST {base}/api/device/start with {"name": name}.
Result<SignIn> start_device_sign_in(std::string_view server, std::string_view name);

// Polls {base}/api/device/poll every `interval` seconds, in 100 ms slices that look at the
// cancel flag, until the service approves, refuses or the code's life (at most 900 s) is over.
// The wait before a poll never runs past that deadline.
Result<SignInApproval> wait_for_sign_in(std::string_view server, const SignIn& sign_in,
                                        const std::atomic<bool>& cancel,
                                        const SignInClock& clock = SignInClock::system());

// Opens an http:// or https:// address in the default browser (xdg-open with the address as its
// only argument, no shell). Other addresses are refused.
Status open_web_url(const std::string& url);

struct SignInWorkerHooks {
    SignInClock clock = SignInClock::system();
    std::function<void(const std::string& url)> open_url = [](const std::string& u) { (void)open_web_url(u); };
};

// The body of a sign-in thread: reads the settings, starts the exchange, opens the page, reports
// Waiting, waits for the approval, stores the account and reports SignedIn or Error. Once the
// cancel flag is set it ends without sending anything more. Failed sends are ignored.
void signin_worker(Sender<SignInProgress> sender, std::function<void()> redraw,
                   std::shared_ptr<std::atomic<bool>> cancel, SignInWorkerHooks hooks = {});

}  // namespace veltrane
