/*
 * Answers the service's HTTP endpoints for tests, following settings the test can change while the
 * server runs. Each route first calls intercept(), which records the request and may answer it
 * with a fault or a canned reply; otherwise the route checks the request and builds the normal
 * answer. Handlers run on server threads while the test thread changes settings and reads records,
 * so mutex_ guards the settings, the records and the release flag. The mutex isn't recursive: code
 * that holds it must not call another method that locks it.
 */
#include "service/service_fixture.h"

#include <chrono>
#include <cctype>

#include <nlohmann/json.hpp>

namespace veltrane::testing {

namespace {

using nlohmann::json;

// 67,108,864 bytes, sent as 1024 chunks of 64 KiB.
constexpr std::size_t kOversizeBytes = 64u << 20;

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Accepts 32 lowercase hex digits. The casts matter because the cctype functions are undefined for
// negative char values.
bool is_fingerprint(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<json> body_json(const httplib::Request& req) {
    // The last argument turns exceptions off: malformed input comes back as a discarded value,
    // which becomes nullopt here, so a bad body leads to a 400 and not to an exception in a
    // handler.
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace

ServiceFixture::ServiceFixture(bool tls) : server_(tls) {
    // Routes go in before the server starts, so the first request already finds its handler. By
    // now all members exist, including the mutex that the handlers lock.
    install_routes();
    server_.start();
}

ServiceFixture::~ServiceFixture() {
    {
        // The flag is set under the lock so that a handler about to wait in hang() can't miss it.
        // Releasing comes before stop(), or stopping could be held up by handlers that are still
        // hanging.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
}

void ServiceFixture::export_env() {
    env_.push_back(std::make_unique<ScopedEnv>("VELTRANE_SERVER", url()));
    // Without TLS there is no CA file and the variable is left alone.
    if (!ca_file().empty()) env_.push_back(std::make_unique<ScopedEnv>("VELTRANE_TEST_CA_FILE", ca_file()));
}

void ServiceFixture::set_account(std::string token, std::string email) {
    std::lock_guard lock(mutex_);
    settings_.token = std::move(token);
    settings_.email = std::move(email);
}

void ServiceFixture::set_device_start(DeviceStart start) {
    std::lock_guard lock(mutex_);
    settings_.start = std::move(start);
}

void ServiceFixture::set_poll(PollOutcome outcome, int pending_first) {
    std::lock_guard lock(mutex_);
    settings_.outcome = outcome;
    // Replaces what was left of an earlier count. With 2, the next two polls are pending and the
    // third gets the outcome.
    settings_.pending_left = pending_first;
}

void ServiceFixture::set_fault(ServiceFault fault) {
    std::lock_guard lock(mutex_);
    settings_.fault = fault;
}

void ServiceFixture::set_reply(const std::string& path, CannedReply reply) {
    std::lock_guard lock(mutex_);
    // Matches the exact path and stays until it is replaced. A fault, if one is set, goes before
    // it.
    settings_.canned[path] = std::move(reply);
}

void ServiceFixture::on_poll(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    settings_.poll_hook = std::move(hook);
}

std::vector<RecordedRequest> ServiceFixture::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Filters the copy made by requests(), which takes the lock itself; locking here as well would
// deadlock.
std::vector<RecordedRequest> ServiceFixture::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void ServiceFixture::clear_requests() {
    // Settings and the sign-out count stay. Image ids restart, because they are counted from the
    // records.
    std::lock_guard lock(mutex_);
    requests_.clear();
}

int ServiceFixture::sign_outs() const {
    std::lock_guard lock(mutex_);
    return settings_.sign_outs;
}

ServiceFixture::Settings ServiceFixture::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void ServiceFixture::hang() {
    std::unique_lock lock(mutex_);
    // Waiting gives up the lock, so other requests and the test can go on meanwhile. The 60 s cap
    // keeps a handler from waiting forever.
    released_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
}

bool ServiceFixture::intercept(const httplib::Request& req, httplib::Response& res) {
    ServiceFault fault;
    std::optional<CannedReply> canned;
    {
        // Copies what it needs and lets go of the lock before answering: hang() locks the same
        // mutex, and streaming a reply under it would block the test thread.
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.body, req.headers});
        fault = settings_.fault;
        if (auto it = settings_.canned.find(req.path); it != settings_.canned.end()) canned = it->second;
    }
    switch (fault) {
        case ServiceFault::None:
            break;
        case ServiceFault::Hang:
            hang();
            res.status = 504;
            return true;
        case ServiceFault::CloseMidBody:
            // Announces 1000 bytes but writes fewer than 100, cut off in the middle of "true".
            res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                const std::string part = R"({"url": "https://example.invalid/i/partial", "quick": tr)";
                sink.write(part.data(), part.size());
                return false;  // drops the connection with most of the announced body unsent
            });
            return true;
        case ServiceFault::Html500:
            res.status = 500;
            res.set_content("<!DOCTYPE html><html><body><h1>500 Internal Server Error</h1></body></html>",
                            "text/html");
            return true;
        case ServiceFault::Oversize:
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                // Built once and sent again for each chunk. It opens a JSON string that is never
                // closed, so the reply isn't valid JSON at any length.
                static const std::string chunk = [] {
                    std::string c = R"({"url": ")";
                    c.resize(64 * 1024, 'a');
                    return c;
                }();
                if (offset >= kOversizeBytes) {
                    sink.done();
                    return true;
                }
                // A failed write, as when the client hangs up at its size limit, ends the stream
                // early.
                return sink.write(chunk.data(), chunk.size());
            });
            return true;
    }
    if (canned) {
        res.status = canned->status;
        res.set_content(canned->body, canned->content_type);
        return true;
    }
    return false;
}

void ServiceFixture::install_routes() {
    auto& s = server_.server();

    s.Post("/api/device/start", [this](const httplib::Request& req, httplib::Response& res) {
        if (intercept(req, res)) return;
        auto body = body_json(req);
        // The object check must come first, since indexing an array by name throws. A missing name
        // is added as null by the lookup, fails is_string() and gives the 400.
        if (!body || !body->is_object() || !(*body)["name"].is_string())
            return reply_json(res, 400, {{"message", "a device name is required"}});
        const DeviceStart st = snapshot().start;
        reply_json(res, 200,
                   {{"device_code", st.device_code}, {"user_code", st.user_code}, {"verify_url", st.verify_url},
                    {"interval", st.interval}, {"expires_in", st.expires_in}});
    });

    s.Post("/api/device/poll", [this](const httplib::Request& req, httplib::Response& res) {
        if (intercept(req, res)) return;
        std::function<void()> hook;
        Settings st;
        bool pending = false;
        {
            std::lock_guard lock(mutex_);
            hook = settings_.poll_hook;
            // Counted down under the lock, so two polls at once can't use up the same pending
            // answer. A poll with a wrong device code uses one up too.
            if (settings_.pending_left > 0) {
                --settings_.pending_left;
                pending = true;
            }
            st = settings_;
        }
        // Called without the lock, so the hook may use the fixture's own methods. It runs before
        // the answer goes out, which lets a test change things while a poll is under way.
        if (hook) hook();
        auto body = body_json(req);
        if (!body || !body->is_object() || (*body)["device_code"] != st.start.device_code)
            return reply_json(res, 400, {{"message", "unknown device code"}});
        if (pending) return reply_json(res, 200, {{"status", "pending"}});
        switch (st.outcome) {
            case PollOutcome::Approved:
                return reply_json(res, 200, {{"status", "approved"}, {"token", st.token}, {"email", st.email}});
            case PollOutcome::Denied: return reply_json(res, 200, {{"status", "denied"}});
            case PollOutcome::Expired: return reply_json(res, 200, {{"status", "expired"}});
            case PollOutcome::Pending: return reply_json(res, 200, {{"status", "pending"}});
        }
    });

    s.Get("/api/me", [this](const httplib::Request& req, httplib::Response& res) {
        if (intercept(req, res)) return;
        const Settings st = snapshot();
        if (req.get_header_value("Authorization") != "Bearer " + st.token)
            return reply_json(res, 401, {{"message", "not signed in"}});
        reply_json(res, 200, {{"email", st.email}, {"plan", "free"}});
    });

    s.Post("/api/images", [this](const httplib::Request& req, httplib::Response& res) {
        if (intercept(req, res)) return;
        const Settings st = snapshot();
        if (req.get_header_value("Content-Type") != "image/png")
            return reply_json(res, 415, {{"message", "only PNG images are accepted"}});
        // intercept() has already recorded this request, so the first upload gets id 1. Refused
        // uploads count as well.
        const std::string id = std::to_string(requests_to("/api/images").size());
        // The presence of the header decides: with it the token must match and the link is an
        // account link ("/i/"); without it a device fingerprint is required and the link is a
        // quick one ("/q/").
        if (req.has_header("Authorization")) {
            if (req.get_header_value("Authorization") != "Bearer " + st.token)
                return reply_json(res, 401, {{"message", "invalid token"}});
            return reply_json(res, 200, {{"url", url() + "/i/" + id}, {"quick", false}});
        }
        if (!is_fingerprint(req.get_header_value("X-Veltrane-Device")))
            return reply_json(res, 400, {{"message", "a device fingerprint is required"}});
        reply_json(res, 200, {{"url", url() + "/q/" + id}, {"quick", true}});
    });

    s.Delete("/api/devices/current", [this](const httplib::Request& req, httplib::Response& res) {
        if (intercept(req, res)) return;
        // Held to the end, so the token check and the count belong together; that is why settings_
        // is read directly and not through snapshot(), which would lock again.
        std::lock_guard lock(mutex_);
        if (req.get_header_value("Authorization") != "Bearer " + settings_.token) {
            res.status = 401;
            res.set_content(R"({"message": "not signed in"})", "application/json");
            return;
        }
        ++settings_.sign_outs;
        res.status = 204;
    });
}

}  // namespace veltrane::testing
