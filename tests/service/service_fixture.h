#pragma once
// A loopback stand-in for the Veltrane service: device sign-in (start and poll), "/api/me",
// image uploads (quick and account links) and device sign-out, with switches for faults.
// Every request is recorded before it is answered.
//
//   ServiceFixture fx;            // http://127.0.0.1:PORT (or https with ServiceFixture(true))
//   fx.export_env();              // VELTRANE_SERVER (and the test CA) point at it while fx lives
//   fx.set_poll(PollOutcome::Approved, 2);   // two "pending" polls, then approved
//   fx.set_fault(ServiceFault::Hang);        // every endpoint stops answering
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixture/fixture_server.h"

namespace veltrane::testing {

enum class ServiceFault {
    None,
    Hang,          // never answers (until the fixture is destroyed)
    CloseMidBody,  // announces a body and closes the connection part-way through it
    Html500,       // status 500 with an HTML page
    Oversize,      // a reply of 64 MiB, streamed
};

enum class PollOutcome { Approved, Denied, Expired, Pending };

struct CannedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// What "/api/device/start" hands out.
struct DeviceStart {
    std::string device_code = "dev-code-1";
    std::string user_code = "ABCD-EFGH";
    std::string verify_url = "https://example.invalid/device?code=ABCD-EFGH";
    std::uint64_t interval = 1;
    std::uint64_t expires_in = 600;
};

class ServiceFixture {
public:
    explicit ServiceFixture(bool tls = false);
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // "http://127.0.0.1:PORT" (or https).
    std::string url() const { return server_.url(); }
    int port() const { return server_.port(); }
    const std::string& ca_file() const { return server_.ca_file(); }
    // Sets VELTRANE_SERVER to url() (and VELTRANE_TEST_CA_FILE for TLS) until destruction.
    void export_env();

    // The accepted bearer token and the account's address ("tok-123", "user@example.com").
    void set_account(std::string token, std::string email);
    void set_device_start(DeviceStart start);
    // `pending_first` polls answer "pending", then every poll answers the outcome.
    void set_poll(PollOutcome outcome, int pending_first = 0);
    // Applies to every endpoint from now on.
    void set_fault(ServiceFault fault);
    // Answers this path (e.g. "/api/images") with the reply instead of the normal handling.
    void set_reply(const std::string& path, CannedReply reply);
    // Runs on the server thread at each poll, before it is answered.
    void on_poll(std::function<void()> hook);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();
    // Sign-outs answered with 204 (a valid token).
    int sign_outs() const;

private:
    struct Settings {
        std::string token = "tok-123";
        std::string email = "user@example.com";
        DeviceStart start;
        PollOutcome outcome = PollOutcome::Approved;
        int pending_left = 0;
        ServiceFault fault = ServiceFault::None;
        std::map<std::string, CannedReply> canned;
        std::function<void()> poll_hook;
        int sign_outs = 0;
    };

    // Records the request and answers with a fault or canned reply; true when it did.
    bool intercept(const httplib::Request& req, httplib::Response& res);
    void hang();
    void install_routes();
    Settings snapshot() const;

    FixtureServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    Settings settings_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace veltrane::testing
