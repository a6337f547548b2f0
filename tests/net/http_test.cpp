/*
 * Checks the URL helpers against fixed inputs and that a refused connection is reported as a
 * connect failure.
 */
#include <gtest/gtest.h>

#include "net/http.h"

using namespace veltrane;

TEST(Http, LoopbackHosts) {
    struct Case {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080/x", true},   {"http://localhost/", true},
        {"http://[::1]:9/", true},           {"http://127.1.2.3", true},
        {"http://user@127.0.0.1/", true},    {"http://127.0.0.1.evil.com/", false},
        {"http://10.0.0.1/", false},         {"https://example.com/", false},
        {"http://127.0.0.256/", false},      {"localhost", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(Http, ReasonPhrasesAndSchemes) {
    EXPECT_EQ(http_reason_phrase(404), "Not Found");
    EXPECT_EQ(http_reason_phrase(599), "");
    EXPECT_EQ(url_scheme("HTTPS://x"), "https");
    EXPECT_EQ(url_scheme("nothing"), "");
}

TEST(Http, ConnectionRefusedIsAConnectFailure) {
    HttpRequest r;
    r.url = "http://127.0.0.1:1/";
    r.timeout = std::chrono::milliseconds(2000);
    auto resp = http_send(r);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().kind, HttpFailure::Connect);
}
