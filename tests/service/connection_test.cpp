/*
 * Tests how the client picks the server address, describes this device, words its errors, reads
 * JSON and talks to the service. The first tests call plain functions, with environment variables
 * pinned by ScopedEnv. The ServiceConnection tests run real requests against a ServiceFixture on
 * loopback and check both the returned error and what the fixture recorded, since an empty record
 * proves that nothing was sent. An Account with an empty server is sent to the address in
 * VELTRANE_SERVER, which export_env points at the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "service/account.h"
#include "service/connection.h"
#include "service/service_fixture.h"
#include "service/signin.h"
#include "fixture/fixture_server.h"
#include "service/upload.h"

using namespace veltrane;
using namespace veltrane::testing;
using std::nullopt;
using std::optional;
using std::string;

namespace {

// A file that can't be opened yields an empty string, not an error; the device name test relies on
// this for machines without "/etc/hostname".
string trimmed_file(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return string(trim_ws(ss.str()));
}

}  // namespace

TEST(ServiceBaseUrl, ChoosesAndTrims) {
    struct Case {
        optional<string> env;
        string server;
        string expected;
    } cases[] = {
        {nullopt, "  https://cfg.example//  ", "https://cfg.example"},
        {nullopt, "", builtin_service_url()},
        {nullopt, " \t ", builtin_service_url()},
        {"   ", "https://cfg.example/", "https://cfg.example"},
        {"https://env.example/ ", "https://cfg.example", "https://env.example/ "},
        {"https://env.example///", "", "https://env.example"},
        {"\xff\xfe", "https://cfg.example", "https://cfg.example"},
    };
    for (auto& c : cases) {
        // Set anew for each row; nullopt removes the variable, which differs from setting it to an
        // empty string.
        ScopedEnv env("VELTRANE_SERVER", c.env);
        EXPECT_EQ(service_base_url(c.server), c.expected) << c.env.value_or("<unset>") << " / " << c.server;
    }
    EXPECT_TRUE(builtin_service_url().starts_with("https://"));
    EXPECT_FALSE(builtin_service_url().ends_with("/"));
}

TEST(DeviceFingerprint, HashesTheMachineValuesInOrder) {
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(detail::fnv1a64("", detail::kFnvStandardBasis), 0xcbf29ce484222325ull);
    EXPECT_EQ(detail::fnv1a64("a", detail::kFnvStandardBasis), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(detail::fnv1a64("foobar", detail::kFnvStandardBasis), 0x85944171f73967e8ull);

    // All five variables that enter the text are pinned, so the result doesn't depend on who runs
    // the test.
    ScopedEnv a("COMPUTERNAME", "pc"), b("HOSTNAME", "host"), c("USERNAME", "ann"), d("USER", "bob"),
        e("HOME", "/home/bob");
    const string text = detail::device_fingerprint_text();
    ASSERT_GT(text.size(), 17u);
    // The first 17 characters depend on the machine and are skipped. The rest is joined with "|",
    // except that USERNAME and USER follow each other with no separator: "ann" and "bob" give
    // "annbob".
    EXPECT_EQ(text.substr(17), "|" + trimmed_file("/etc/machine-id") + "|pc|host|annbob|/home/bob");

    const string fp = device_fingerprint();
    ASSERT_EQ(fp.size(), 32u);
    for (char ch : fp) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << fp;
    // The first half is the hash of the text with the standard basis, padded to 16 digits so that
    // leading zeros are kept. The second half must differ from it, so the two halves can't simply
    // be the same hash twice.
    EXPECT_EQ(fp.substr(0, 16), fmt::format("{:016x}", detail::fnv1a64(text, detail::kFnvStandardBasis)));
    EXPECT_NE(fp.substr(0, 16), fp.substr(16));
    EXPECT_EQ(device_fingerprint(), fp);
    {
        // Changing one input must change the fingerprint. USER is "bob" again after this block,
        // which the last check needs.
        ScopedEnv other("USER", "carol");
        EXPECT_NE(device_fingerprint(), fp);
    }
    // An unset variable adds nothing, so "annbob" shrinks to "bob" while the separators stay in
    // place.
    ScopedEnv gone("USERNAME", nullopt);
    EXPECT_EQ(detail::device_fingerprint_text().substr(17),
              "|" + trimmed_file("/etc/machine-id") + "|pc|host|bob|/home/bob");
}

// COMPUTERNAME comes first, then HOSTNAME, then "/etc/hostname". A variable that is set but empty
// still ends the search and leaves the bare "Veltrane", while one that isn't valid UTF-8 is passed
// over like an unset one.
TEST(DeviceName, TakesTheFirstHostNameThatIsSet) {
    const string etc = trimmed_file("/etc/hostname");
    struct Case {
        optional<string> computer, host;
        string expected;
    } cases[] = {
        {"pc", "host", "Veltrane on pc"},
        {"", "host", "Veltrane"},
        {nullopt, "host", "Veltrane on host"},
        {"\xff", "host", "Veltrane on host"},
        {nullopt, nullopt, etc.empty() ? "Veltrane" : "Veltrane on " + etc},
    };
    for (auto& c : cases) {
        ScopedEnv a("COMPUTERNAME", c.computer), b("HOSTNAME", c.host);
        EXPECT_EQ(device_name(), c.expected) << c.computer.value_or("<unset>") << " / " << c.host.value_or("<unset>");
    }
    ScopedEnv a("COMPUTERNAME", "pc");
    // The argument replaces the "Veltrane" in front of " on "; the host part is found in the same
    // way.
    EXPECT_EQ(device_name("Veltrane CLI"), "Veltrane CLI on pc");
}

// A string "message" is used word for word, even when it is empty. If it is missing or not a
// string, or if the reply is no object at all, the text is built from the status code and its
// standard phrase; 599 has none and gets a placeholder.
TEST(ServiceErrors, TextsOfFailedReplies) {
    using nlohmann::json;
    struct Case {
        std::uint16_t status;
        json reply;
        string expected;
    } cases[] = {
        {507, {{"message", "Your storage is full"}}, "Your storage is full"},
        {400, {{"message", ""}}, ""},
        {404, {{"message", 5}}, "the Veltrane server answered 404 Not Found"},
        {503, json::array({"message"}), "the Veltrane server answered 503 Service Unavailable"},
        {500, {{"error", "x"}}, "the Veltrane server answered 500 Internal Server Error"},
        {599, json::object(), "the Veltrane server answered 599 <unknown status code>"},
        {422, nullptr, "the Veltrane server answered 422 Unprocessable Entity"},
        {412, json::object(), "the Veltrane server answered 412 Precondition Failed"},
    };
    for (auto& c : cases) EXPECT_EQ(server_error_from_reply(c.status, c.reply).full(), c.expected) << c.status;

    // With the variable unset, the address in the error comes from the argument, shown without its
    // blanks and trailing slash.
    ScopedEnv env("VELTRANE_SERVER", nullopt);
    EXPECT_EQ(unreachable_server_error(" http://x.example/ ", "Couldn't connect to server").full(),
              "couldn't reach the Veltrane server at http://x.example (Couldn't connect to server)");
    EXPECT_EQ(unexpected_reply_error(401, "syntax error").full(),
              "the Veltrane server sent an unexpected reply (401 Unauthorized): syntax error");
    EXPECT_EQ(unexpected_reply_cause_error("syntax error").full(), "unexpected reply from the Veltrane server: syntax error");
}

TEST(ServiceJson, RequiredMembersAndDepth) {
    auto j = parse_json(R"({"s": "x", "n": 5, "neg": -1})");
    ASSERT_TRUE(j);
    EXPECT_EQ(json_required_string(*j, "s").value(), "x");
    EXPECT_EQ(json_required_u64(*j, "n").value(), 5u);
    // The error names the member that failed, and a value of the wrong type is described by the
    // type it has, so a bad reply can be traced from the message alone.
    EXPECT_EQ(json_required_string(*j, "t").error().message(), "missing field `t`");
    EXPECT_EQ(json_required_u64(*j, "neg").error().message(),
              "invalid type: a negative integer, expected an unsigned 64-bit integer for `neg`");
    EXPECT_EQ(json_required_string(*j, "n").error().message(), "invalid type: an integer, expected a string for `n`");
    EXPECT_EQ(json_required_string(nlohmann::json::array(), "s").error().message(),
              "invalid type: an array, expected an object");
    // Repeated member names: the last wins, unless the reader refuses them (also when nested).
    EXPECT_EQ(parse_json(R"({"a": 1, "a": 2})").value()["a"], 2);
    // The same name at two different levels is no duplicate; under Refuse, names are compared
    // within one object.
    EXPECT_EQ(parse_json(R"({"a": 1, "b": {"a": 1}})", DuplicateKeys::Refuse).value()["b"]["a"], 1);
    EXPECT_EQ(parse_json(R"({"a": 1, "b": {"c": 1, "c": 2}})", DuplicateKeys::Refuse).error().message(),
              "duplicate field `c`");
    EXPECT_FALSE(parse_json("<html>"));
    EXPECT_FALSE(parse_json(""));
    // A deeply nested reply is refused instead of recursing through it.
    EXPECT_FALSE(parse_json(string(100000, '[') + string(100000, ']')));
}

// The bearer token never travels in the clear; the device header alone may.
TEST(ServiceConnection, TokenOnlyOverHttpsOrLoopback) {
    ServiceFixture fx;
    // An IPv4-mapped IPv6 address is not loopback by name but still reaches the fixture, so a
    // missing refusal would show up as a recorded request.
    const string mapped = "http://[::ffff:127.0.0.1]:" + std::to_string(fx.port());
    // Unset, so that the server named in each Account is the one used until tls.export_env() below
    // sets the variable again.
    ScopedEnv env("VELTRANE_SERVER", nullopt);

    auto info = fetch_account_info({mapped, "tok-123", ""});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(),
              "refusing to send the sign-in token to " + mapped + " without encryption (use an https:// address)");
    // The last argument asks for a quick upload; false means an account upload, which carries the
    // token.
    auto up = upload_png("png", {mapped, "tok-123", ""}, false);
    ASSERT_FALSE(up);
    EXPECT_TRUE(up.error().message().starts_with("refusing to send the sign-in token")) << up.error().message();
    // Signing out returns nothing to check, so the empty request list below is the proof for this
    // call.
    sign_out_device({mapped, "tok-123", ""});
    EXPECT_TRUE(fx.requests().empty());

    // Without the token the same address is fine.
    auto quick = upload_png("png", {mapped, "tok-123", ""}, true);
    ASSERT_TRUE(quick) << quick.error().full();
    EXPECT_TRUE(quick->quick);
    // Loopback by name and https are allowed to carry it.
    const string localhost = "http://localhost:" + std::to_string(fx.port());
    EXPECT_TRUE(fetch_account_info({localhost, "tok-123", ""})) << localhost;
    // tls is declared after env and so is destroyed first; the variable it exports is put back
    // before env restores the original value.
    ServiceFixture tls(true);
    tls.export_env();
    auto over_tls = fetch_account_info({"", "tok-123", ""});
    ASSERT_TRUE(over_tls) << over_tls.error().full();
    EXPECT_EQ(over_tls->email, "user@example.com");
}

// A token with a line break or another control character would split or cut the request's
// headers; such a request is not sent at all.
TEST(ServiceConnection, ControlCharactersInHeadersAreNeverSent) {
    ServiceFixture fx;
    fx.export_env();
    // The refusal looks like a connection failure to the caller; the text in the bracket is left
    // open because it comes from the HTTP layer.
    const string unreachable = "couldn't reach the Veltrane server at " + fx.url() + " (";
    // The token with a zero byte needs its length, 8, spelled out: built from the literal alone,
    // the string would end after "tok".
    for (const string& token : {string("tok-123\r\nX-Injected: 1"), string("tok\n123"), string("tok\0-123", 8),
                               string("tok\x7f")}) {
        auto info = fetch_account_info({"", token, ""});
        ASSERT_FALSE(info);
        EXPECT_TRUE(info.error().message().starts_with(unreachable)) << info.error().message();
        auto up = upload_png("png", {"", token, ""}, false);
        ASSERT_FALSE(up);
        EXPECT_TRUE(up.error().message().starts_with(unreachable)) << up.error().message();
        sign_out_device({"", token, ""});
    }
    EXPECT_TRUE(fx.requests().empty());
    // A tab is a legal header character.
    EXPECT_FALSE(fetch_account_info({"", "tok\t123", ""}));
    // The call above fails because the fixture doesn't know this token. The recorded request shows
    // that it did reach the server, unlike the tokens in the loop.
    EXPECT_EQ(fx.requests_to("/api/me").size(), 1u);
}

// Each call gets its own time-out from the table; the test build divides them by 5. The calls
// run side by side, and the rows lie at least a second apart, so each is told from the others.
TEST(ServiceConnection, NeverAnsweringServerTimesOutPerCall) {
    using namespace std::chrono;
    ServiceFixture fx;
    fx.export_env();
    // Hanging handlers wait up to 60 s, well beyond the longest time-out here (12 s), so each call
    // ends through its own limit and not through a late answer.
    fx.set_fault(ServiceFault::Hang);
    ScopedEnv divisor("VELTRANE_TEST_TIMEOUT_DIVISOR", "5");
    const Account account{"", "tok-123", ""};

    // Each thread writes took and failed of its own row; the main thread reads them after the
    // joins, so no lock is needed.
    struct Case {
        const char* name;
        milliseconds expected;
        std::function<bool()> call;  // true when the call failed as it should
        milliseconds took{};
        bool failed = false;
    } cases[] = {
        {"upload", duration_cast<milliseconds>(service_timeouts::upload) / 5,
         [&] {
             auto r = upload_png("png", account, false);
             return !r && r.error().message().starts_with("couldn't reach the Veltrane server at " + fx.url() + " (");
         }},
        {"account", duration_cast<milliseconds>(service_timeouts::account) / 5, [&] { return !fetch_account_info(account); }},
        {"start", duration_cast<milliseconds>(service_timeouts::device_start) / 5,
         [&] { return !start_device_sign_in("", "Veltrane"); }},
        {"sign-out", duration_cast<milliseconds>(service_timeouts::sign_out) / 5, [&] {
             // There is no result to look at, so this row counts as failed as expected and is
             // judged by its duration alone.
             sign_out_device(account);
             return true;
         }},
    };
    // Pins the table itself: 60 s / 5 = 12 s for uploads and 10 s / 5 = 2 s for signing out.
    // Without this, a changed table would change the expectations along with the code.
    ASSERT_EQ(cases[0].expected, milliseconds(12000));  // the table's 60 s, 15 s and 10 s
    ASSERT_EQ(cases[3].expected, milliseconds(2000));
    std::vector<std::thread> running;
    for (auto& c : cases)
        running.emplace_back([&c] {
            const auto t0 = steady_clock::now();
            c.failed = c.call();
            c.took = duration_cast<milliseconds>(steady_clock::now() - t0);
        });
    for (auto& t : running) t.join();
    for (const auto& c : cases) {
        EXPECT_TRUE(c.failed) << c.name;
        // took is cut down to whole milliseconds, so a little slack below the limit is allowed.
        EXPECT_GE(c.took, c.expected - milliseconds(5)) << c.name;
        EXPECT_LT(c.took, c.expected + milliseconds(900)) << c.name;  // within a second, even on a busy machine
    }
}

TEST(ServiceConnection, BrokenRepliesGiveClearErrors) {
    ServiceFixture fx;
    fx.export_env();
    const Account account{"", "tok-123", ""};
    const string unreachable = "couldn't reach the Veltrane server at " + fx.url() + " (";

    // A fault stays in force until the next set_fault, so the calls below it all meet the same
    // broken server. A body that stops early counts as a failed connection, not as a bad reply.
    fx.set_fault(ServiceFault::CloseMidBody);
    auto up = upload_png("png", account);
    ASSERT_FALSE(up);
    EXPECT_TRUE(up.error().message().starts_with(unreachable)) << up.error().message();

    fx.set_fault(ServiceFault::Html500);
    up = upload_png("png", account);
    ASSERT_FALSE(up);
    EXPECT_TRUE(up.error().message().starts_with("the Veltrane server sent an unexpected reply (500 Internal Server Error): "))
        << up.error().message();
    // Unlike an upload, the account and sign-in calls leave the status out of the message; the
    // account call keeps the parser's complaint as its single cause.
    auto info = fetch_account_info(account);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "unexpected reply from the Veltrane server");
    EXPECT_EQ(info.error().causes().size(), 1u);
    auto start = start_device_sign_in("", "Veltrane");
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().message(), "unexpected reply from the Veltrane server");

    // The fixture offers 64 MiB but the client's limit is 1024 KiB. The time bound makes sure that
    // the refusal comes promptly and not after the upload time-out.
    fx.set_fault(ServiceFault::Oversize);
    auto t0 = std::chrono::steady_clock::now();
    up = upload_png("png", account);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), "the Veltrane server at " + fx.url() + " sent a reply larger than 1024 KiB");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
