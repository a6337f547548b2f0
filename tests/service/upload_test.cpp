/*
 * Runs the upload, account-info, sign-out and refresh calls against a local fixture server and
 * checks both the requests they send and how they read its replies. The calls under test are given
 * no server address, so the fixture exports its environment in SetUp before a test body runs. A
 * test then calls the client, looks up the recorded requests by path and, where the default reply
 * won't do, installs a canned one first. GoogleTest builds a new fixture object for each test, so
 * request counts start afresh, but within one test they add up.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "service/account.h"
#include "service/connection.h"
#include "service/service_fixture.h"
#include "fixture/fixture_server.h"
#include "service/upload.h"

using namespace veltrane;
using namespace veltrane::testing;
using std::string;

namespace {

// The fixture server and the sample body belong to the test object, so replies and request records
// set by one test don't reach the next.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override { fx.export_env(); }
    ServiceFixture fx;
    // The explicit length of 16 (8 signature bytes, 2 NULs, 6 letters) keeps the bytes after the
    // first NUL. Without it the string would end after 8 bytes, and the body comparison would no
    // longer cover embedded NULs.
    const string png = string("\x89PNG\r\n\x1a\n\0\0binary", 16);
};

}  // namespace

// An upload identifies itself in just one of two ways: with a bearer token, or with the device
// fingerprint when the token is blank or a quick link is requested. The token is trimmed first, so
// "  tok-123\n" is sent as "Bearer tok-123", and " \t " becomes a quick upload although quick is
// false.
TEST_F(UploadTest, TokenOrDeviceHeader) {
    struct Case {
        string token;
        bool quick;
        string authorization;  // "" = none sent
        bool result_quick;
    } cases[] = {
        {"tok-123", false, "Bearer tok-123", false},
        {"  tok-123\n", false, "Bearer tok-123", false},
        {"tok-123", true, "", true},
        {" \t ", false, "", true},
        {"", false, "", true},
    };
    for (auto& c : cases) {
        auto r = upload_png(png, {"", c.token, "a@b.c"}, c.quick);
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(r->quick, c.result_quick) << c.token;
        EXPECT_TRUE(r->url.starts_with(fx.url())) << r->url;
        // Requests pile up over the rows of the table, so the last one is the one this row has
        // just made.
        auto sent = fx.requests_to("/api/images").back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.body, png);
        EXPECT_EQ(sent.header("content-type"), "image/png");
        EXPECT_EQ(sent.header("Authorization"), c.authorization) << "token '" << c.token << "'";
        // The two headers exclude each other: the device header is expected exactly when no
        // Authorization is.
        EXPECT_EQ(sent.header("X-Veltrane-Device"), c.authorization.empty() ? device_fingerprint() : "");
        EXPECT_EQ(sent.header("User-Agent"), "");
    }
}

TEST_F(UploadTest, RepliesAndTheirErrors) {
    struct Case {
        const char* what;
        string token;
        CannedReply reply;
        // Holds the whole link when ok is true, and otherwise the beginning of the error text.
        string url_or_error;
        // Rows that leave out the last two members expect a failure, since both default to false.
        bool quick = false;
        bool ok = false;
    } cases[] = {
        {"401 with the token", "tok-123", {401, R"({"message": "expired"})"}, kSignedOutUploadText},
        {"401 on a quick link", "", {401, R"({"message": "devices are limited"})"}, "devices are limited"},
        {"401 that is not JSON", "tok-123", {401, "nope", "text/plain"},
         "the Veltrane server sent an unexpected reply (401 Unauthorized): "},
        {"quota message", "tok-123", {507, R"({"message": "Your storage is full"})"}, "Your storage is full"},
        {"message not a string", "tok-123", {503, R"({"message": 5})"},
         "the Veltrane server answered 503 Service Unavailable"},
        {"no quick member", "tok-123", {200, R"({"url": "https://v.example/a"})"}, "https://v.example/a", false, true},
        {"quick as a string", "", {201, R"({"url": "https://v.example/b", "quick": "true"})"}, "https://v.example/b",
         false, true},
        {"quick link", "", {200, R"({"url": "https://v.example/c", "quick": true})"}, "https://v.example/c", true,
         true},
        {"array", "tok-123", {200, R"(["https://v.example/a"])"}, "the server didn't send a link"},
        {"url not a string", "tok-123", {200, R"({"url": 5})"}, "the server didn't send a link"},
    };
    // The quick flag in the result comes from the reply, not from the token: a missing member or
    // the string "true" gives false, and the upload still succeeds. An error reply shows the
    // server's message only if that is a string; {"message": 5} falls back to the status line.
    for (auto& c : cases) {
        fx.set_reply("/api/images", c.reply);
        auto r = upload_png(png, {"", c.token, ""});
        if (c.ok) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().full();
            EXPECT_EQ(*r, (UploadResult{c.url_or_error, c.quick})) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            // Only the start is compared, so a row can leave open what follows, such as the detail
            // after "(401 Unauthorized): ".
            EXPECT_TRUE(r.error().full().starts_with(c.url_or_error)) << c.what << ": " << r.error().full();
        }
    }
}

TEST_F(UploadTest, DebugPrintsTheReplyButNeverTheToken) {
    fx.set_reply("/api/images", {200, R"({"url": "https://v.example/a", "quick": false})"});
    // Being set is what switches the output on, not the value: both passes expect the same line,
    // and removing the variable further down expects none.
    for (const char* debug : {"", "1"}) {
        ScopedEnv env("VELTRANE_DEBUG", string(debug));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(upload_png(png, {"", "tok-123", ""}));
        const string err = ::testing::internal::GetCapturedStderr();
        // The members come out as quick, url although the reply had url first, so the line prints
        // the parsed reply and not the raw bytes. Comparing the whole output also proves that the
        // token isn't in it.
        EXPECT_EQ(err, "Veltrane server reply: {\"quick\":false,\"url\":\"https://v.example/a\"}\n");
    }
    ScopedEnv off("VELTRANE_DEBUG", std::nullopt);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(upload_png(png, {"", "tok-123", ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Unlike an upload, this request carries the token and the device fingerprint together.
TEST_F(UploadTest, AccountInfo) {
    auto info = fetch_account_info({"", "tok-123", ""});
    ASSERT_TRUE(info) << info.error().full();
    EXPECT_EQ(info->email, "user@example.com");
    auto sent = fx.requests_to("/api/me").back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(sent.header("X-Veltrane-Device"), device_fingerprint());

    // The token goes as stored: blanks are not trimmed, and a blank token still asks.
    EXPECT_FALSE(fetch_account_info({"", "  tok-123", ""}));
    // Three blanks: one belongs to "Bearer " and two to the stored token.
    EXPECT_EQ(fx.requests_to("/api/me").back().header("Authorization"), "Bearer   tok-123");
    auto blank = fetch_account_info({"", "   ", ""});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "not signed in");  // the fixture's own 401 message
    // The good, the padded and the blank token made one request each.
    EXPECT_EQ(fx.requests_to("/api/me").size(), 3u);

    // An empty token gives the same text as the fixture's 401, so only the unchanged request count
    // shows that the server wasn't asked.
    const size_t before = fx.requests().size();
    EXPECT_EQ(fetch_account_info({"", "", ""}).error().full(), "not signed in");
    EXPECT_EQ(fx.requests().size(), before);

    // A reply with status 200 still fails if email is missing or isn't a string.
    fx.set_reply("/api/me", {200, R"({"plan": "free"})"});
    EXPECT_EQ(fetch_account_info({"", "tok-123", ""}).error().full(), "missing field `email`");
    fx.set_reply("/api/me", {200, R"({"email": 7})"});
    EXPECT_FALSE(fetch_account_info({"", "tok-123", ""}));
    fx.set_reply("/api/me", {403, R"({"message": "account locked"})"});
    EXPECT_EQ(fetch_account_info({"", "tok-123", ""}).error().full(), "account locked");
}

// Signing out returns nothing to check, so the test relies on what the fixture recorded.
TEST_F(UploadTest, SignOut) {
    sign_out_device({"", "", "a@b.c"});
    EXPECT_TRUE(fx.requests().empty());

    sign_out_device({"", "tok-123", "a@b.c"});
    ASSERT_EQ(fx.sign_outs(), 1);
    auto sent = fx.requests_to("/api/devices/current").back();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(sent.header("X-Veltrane-Device"), "");

    // An unreachable service or an error reply is simply dropped.
    sign_out_device({"", "wrong", ""});
    // Points later calls at a loopback port where normally nothing listens. The "wrong" token has
    // to go out before this line to reach the fixture.
    ScopedEnv env("VELTRANE_SERVER", "http://127.0.0.1:1");
    sign_out_device({"", "tok-123", ""});
    // Still 1 from the first real sign-out; neither dropped call added to it.
    EXPECT_EQ(fx.sign_outs(), 1);
}

TEST_F(UploadTest, RefreshAsksOnlyWithAStoredToken) {
    // An empty home directory means no stored account, and it keeps save_account below away from
    // the real one. Locals are destroyed in reverse order, so the HOME override ends before the
    // directory object does.
    TempDir home_dir;
    ScopedEnv home("HOME", home_dir.path().string());
    refresh_account_task();
    EXPECT_TRUE(fx.requests().empty());

    ASSERT_TRUE(save_account("", "tok-123", "user@example.com"));
    refresh_account_task();
    ASSERT_EQ(fx.requests_to("/api/me").size(), 1u);
    EXPECT_EQ(fx.requests_to("/api/me")[0].header("Authorization"), "Bearer tok-123");
    // The saved address equals the one the fixture returns for this token, so this pins what the
    // config holds afterwards, whichever call wrote it.
    EXPECT_EQ(config_or_default(load_config()).account.email, "user@example.com");
}
