#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture_server.h"
#include "net/http_helper.h"

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// Without arguments this starts the real helper program from the build directory; otherwise the
// given command plays its part. Both ends are pipes, so the caller can write the request and read
// the answer. A failed start becomes an empty optional.
std::optional<Child> start_helper(std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {std::string(VELTRANE_BINARY_DIR) + "/bin/http_helper_program"};
    SpawnOptions o;
    o.in = o.out = Stdio::Pipe;
    auto child = spawn(argv, o);
    if (!child) return std::nullopt;
    return std::move(*child);
}

// Counting numbers make every stretch of the body different, so a lost, repeated or swapped piece
// changes the text. It ends with the first number that brings it to 1 MiB, and separate calls give
// equal text.
std::string big_body() {
    std::string body;
    for (int i = 0; body.size() < (1u << 20); ++i) body += std::to_string(i) + ',';
    return body;
}

class HttpHelper : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo", req.get_header_value("X-Ask"));
            res.set_content("hi there", "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body, "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(big_body(), "application/octet-stream"); });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(1s);
            res.set_content("late", "text/plain");
        });
        server.start();
    }

    HttpRequest get(const std::string& path) {
        HttpRequest r;
        r.url = server.url() + path;
        r.timeout = 5s;
        return r;
    }

    veltrane::testing::FixtureServer server;
};

// The helper gives what the client gives in this process: replies of every kind and the
// client's own failures, field for field.
TEST_F(HttpHelper, AnswersAsTheClientInThisProcess) {
    HttpRequest asked = get("/hello");
    asked.headers = {{"X-Ask", "question"}};
    HttpRequest posted = get("/echo");
    posted.method = "POST";
    posted.body = std::string("binary\0body\xff", 12);
    HttpRequest followed = get("/moved");
    followed.follow_redirects = true;
    HttpRequest capped = get("/hello");
    capped.max_body_bytes = 4;
    HttpRequest exact = get("/hello");
    exact.max_body_bytes = 8;  // "hi there"
    HttpRequest refused;
    refused.url = "http://127.0.0.1:1/";
    refused.timeout = 2s;
    // Slower than its own time-out: the transfer's time-out, not the helper's.
    HttpRequest slow = get("/slow");
    slow.timeout = 300ms;
    struct Case {
        const char* name;
        HttpRequest request;
        std::optional<std::string> body = std::nullopt;  // the reply's, checked in this process too
        bool location = false;                           // whether the reply has a Location header
    } cases[] = {{"header", asked, "hi there"},
                 {"post", posted, posted.body},
                 {"404", get("/missing"), "nope"},
                 {"unfollowed", get("/moved"), std::nullopt, true},
                 {"followed", followed, "hi there"},
                 {"exactly the cap", exact, "hi there"},
                 {"too large", capped},
                 {"refused", refused},
                 {"slow", slow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto direct = http_send(c.request);
        if (c.body || c.location) {
            ASSERT_TRUE(direct) << direct.error().detail;
            if (c.body) EXPECT_EQ(direct->body, *c.body);
            EXPECT_EQ(direct->header("location").has_value(), c.location);
        }
        const auto helped = http_send_through_helper(c.request, start_helper());
        ASSERT_EQ(helped.has_value(), direct.has_value()) << (helped ? "" : helped.error().detail);
        if (direct) {
            EXPECT_EQ(helped->status, direct->status);
            EXPECT_EQ(helped->body, direct->body);
            EXPECT_EQ(helped->header("x-echo"), direct->header("x-echo"));
            EXPECT_EQ(helped->header("content-type"), direct->header("content-type"));
            EXPECT_EQ(helped->effective_url, direct->effective_url);
        } else {
            EXPECT_EQ(helped.error().kind, direct.error().kind);
            EXPECT_EQ(helped.error().detail, direct.error().detail);
            EXPECT_EQ(helped.error().status, direct.error().status);
        }
    }
    const auto posts = server.requests();
    const auto echoed = std::count_if(posts.begin(), posts.end(), [&](auto& r) { return r.body == posted.body; });
    EXPECT_EQ(echoed, 2);
}

// A streamed body reaches the caller's sink piece by piece; a sink that stops ends the transfer
// with the status of the reply that had begun, as in this process.
TEST_F(HttpHelper, StreamsTheBodyToTheSinkUntilItStops) {
    HttpRequest r = get("/big");
    std::string got;
    r.sink = [&](std::string_view piece) {
        got += piece;
        return true;
    };
    auto whole = http_send_through_helper(r, start_helper());
    ASSERT_TRUE(whole) << whole.error().detail;
    EXPECT_EQ(whole->status, 200);
    // With a sink set, the body goes to the sink alone and the returned reply keeps none of it.
    EXPECT_TRUE(whole->body.empty());
    EXPECT_EQ(got, big_body());

    int pieces = 0;
    // The first piece is accepted and the second refused. A count of exactly 2 shows that no
    // further piece is delivered after the refusal, though the body is large enough for more.
    r.sink = [&](std::string_view) { return ++pieces < 2; };
    auto stopped = http_send_through_helper(r, start_helper());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailure::SinkStopped);
    EXPECT_EQ(stopped.error().status, 200);
    EXPECT_EQ(pieces, 2);

    // In this process, what the sink throws stops the transfer and reaches the caller.
    pieces = 0;
    r.sink = [&](std::string_view) -> bool {
        if (++pieces == 2) throw std::runtime_error("disk full");
        return true;
    };
    EXPECT_THROW((void)http_send(r), std::runtime_error);
    EXPECT_EQ(pieces, 2);
}

// A helper that cannot start, ends, babbles or hangs gives an error, never a hang.
TEST_F(HttpHelper, ABrokenHelperGivesAnError) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // empty: no helper at all
        HttpFailure kind;
        const char* detail;
    } cases[] = {
        {"not started", {}, HttpFailure::Other, "the HTTP client isn't available: couldn't start its process"},
        {"ends", {"true"}, HttpFailure::Other, "the HTTP client isn't available: its process ended without an answer"},
        // It takes the request's first byte before it answers, so the request is always written.
        {"babbles", {"sh", "-c", "head -c 1 >/dev/null; printf X"}, HttpFailure::Other,
         "the HTTP client isn't available: its process answered garbage"},
        {"cut short", {"printf", "R\\001"}, HttpFailure::Other,
         "the HTTP client isn't available: its process ended without an answer"},
        // A failure of a kind that does not exist, after the whole request was read.
        {"unknown failure", {"sh", "-c", "cat >/dev/null; printf 'E\\006\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'"},
         HttpFailure::Other, "the HTTP client isn't available: its process answered garbage"},
        {"hangs", {"sleep", "30"}, HttpFailure::Timeout, "the HTTP client's process didn't answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r = get("/hello");
        r.timeout = 100ms;
        const auto start = std::chrono::steady_clock::now();
        auto sent = http_send_through_helper(r, c.argv.empty() ? std::nullopt : start_helper(c.argv), 200ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, c.kind);
        EXPECT_EQ(sent.error().detail, c.detail);
    }
}

}  // namespace
