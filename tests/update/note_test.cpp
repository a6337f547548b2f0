/*
 * Checks the parts an update check is built from, which are version order, the state file, release
 * JSON, Base64 and SHA-256, and then the check as a whole. In CheckTest a signed note is put on a
 * scripted server, check_for_update fetches it through VELTRANE_UPDATE_URL, verifies it and offers
 * a release, offers none or fails. The tests look at the result and also at the time stamped in
 * the state file: a reply counts as a check even when it is unusable, while silence doesn't. Tests
 * that need signed notes are skipped in builds without the test keys.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/version.h"
#include "update/update_crypto.h"
#include "update/update_note.h"
#include "update/update_support.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

#ifdef VELTRANE_TEST_KEYS
// Empty when the test keys are built in, so the test simply goes on.
#define REQUIRE_TEST_KEYS()
#else
// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body or in SetUp, not in a helper.
#define REQUIRE_TEST_KEYS() GTEST_SKIP() << "needs the test build (VELTRANE_TEST_KEYS=ON)"
#endif

// Whole seconds, the unit of the state's "checked", so a stamp can be compared with the times
// taken before and after it.
std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(Version, ComparesAgainstRunningVersion) {
    // The table is written around this version and has to be worked out again when it changes.
    ASSERT_EQ(APP_VERSION, "0.1.7");
    struct Case {
        const char* version;
        bool newer;
    } cases[] = {
        {"0.1.10", true},  {"0.1.7.0", true}, {" 0.1.7 \n", false}, {"1.0-beta", true}, {"v1", false},
        {"v0.2", true},    {"0.1.7", false},  {"0.1.6", false},     {"0.1", false},     {"+0.+1.+8", true},
        {"0.1.8x", false}, {"", false},       {"0..8", false},      {"0.2.", true},
        {"0.1.99999999999999999999", false},  // a piece too large counts as 0
    };
    for (auto& c : cases) EXPECT_EQ(is_newer_version(c.version), c.newer) << '"' << c.version << '"';
}

TEST(State, SavesFixedLayoutAndReadsItBack) {
    TempHome home;
    State st{"0.2.0", "/x/y.zip", "0.1.9", 1700000000};
    save_update_state(st);
    fs::path file = home.path() / "Library/Application Support/Veltrane/updates/state.json";
    // Compared byte for byte: the order of the members, the indent of two spaces and the missing
    // line feed at the end are all part of the layout.
    EXPECT_EQ(file_text(file),
              "{\n  \"ready_version\": \"0.2.0\",\n  \"ready_path\": \"/x/y.zip\",\n  \"skip\": \"0.1.9\",\n"
              "  \"checked\": 1700000000\n}");
    EXPECT_EQ(load_update_state(), st);
    // The kept bundle lies beside the updates folder, not in it.
    EXPECT_EQ(previous_app_path(), home.path() / "Library/Application Support/Veltrane/previous/Veltrane.app");
}

TEST(State, UnreadableFilesGiveDefaults) {
    TempHome home;
    fs::path file = updates_dir() / "state.json";
    EXPECT_EQ(load_update_state(), State{});  // missing
    struct Case {
        const char* text;
        State expected;
    } cases[] = {
        {R"({"skip": "0.1.9"})", State{"", "", "0.1.9", 0}},
        {R"({"skip": "0.1.9", "other": [1, {"a": 2}]})", State{"", "", "0.1.9", 0}},
        {"not json", {}},
        {"[1]", {}},
        {R"({"checked": -1, "skip": "0.1.9"})", {}},
        {R"({"checked": 1.5})", {}},
        {R"({"skip": 5})", {}},
        {R"({"skip": "a", "skip": "b"})", {}},
    };
    // Missing members get their defaults and unknown ones are ignored, but a member of the wrong
    // kind discards the whole file: with "checked" at -1, the valid "skip" beside it is lost too.
    // A repeated member does the same.
    for (auto& c : cases) {
        put_file(file, c.text);
        EXPECT_EQ(load_update_state(), c.expected) << c.text;
    }
}

TEST(Release, ParsesMembersAndReportsMissingOnes) {
    auto r = parse_release(R"({"version": "0.2.0", "files": {"mac-app": {"url": "u", "sha256": "AB", "size": 3}},
                              "extra": true})");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->version, "0.2.0");
    // Notes are optional; a release without them gets an empty text.
    EXPECT_EQ(r->notes, "");
    // The digest is taken as written: parsing neither changes its case nor refuses it for being
    // two characters long.
    EXPECT_EQ(r->files.at("mac-app"), (FileInfo{"u", "AB", 3}));
    EXPECT_TRUE(release_has_mac_app(*r));

    // The errors name the member at fault, and a wrong type is told apart from a missing member.
    // An empty "files" isn't an error in itself, so the second case gets as far as complaining
    // about the version.
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"version": "0.2.0"})", "missing field `files`"},
        {R"({"files": {}})", "missing field `version`"},
        {R"({"version": "1", "files": {"mac-app": {"url": "u", "sha256": "x"}}})", "missing field `size`"},
        {R"({"version": "1", "files": {"mac-app": {"url": "u", "sha256": "x", "size": -3}}})",
         "invalid type: a negative integer, expected an unsigned 64-bit integer for `size`"},
        {R"({"version": 1, "files": {}})", "invalid type: an integer, expected a string for `version`"},
    };
    for (auto& c : cases) {
        auto bad = parse_release(c.body);
        ASSERT_FALSE(bad) << c.body;
        EXPECT_EQ(bad.error().full(), c.error);
    }
}

TEST(Crypto, Base64IsStrict) {
    EXPECT_EQ(decode_base64("aGk=").value(), "hi");
    EXPECT_EQ(decode_base64("aGkh").value(), "hi!");
    EXPECT_EQ(decode_base64("aA==").value(), "h");
    // The length must be a multiple of four, with padding at the end alone and no stray
    // characters, a final line feed included. "a===" is refused because one character carries six
    // bits, less than a byte.
    for (const char* bad : {"aGk", "aG=k", "a===", "aGk*", "aGk=\n"}) EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(Crypto, Base64DecodesEveryByteValue) {
    // "AAECAwQF…" is the bytes 0..255 in order: every sextet value and both paddings appear.
    std::string all;
    // The first byte is zero, which std::string can hold while a C string would end there.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 256 bytes are 85 groups of three and one byte over, so the text has 86 groups of four
    // characters, and the last byte, 255, has the group "/w==" to itself.
    const std::string encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJT"
        "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan"
        "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(decode_base64(encoded).value(), all);
    EXPECT_EQ(decode_base64(encoded.substr(0, encoded.size() - 4) + "/w==").value(), all);
    EXPECT_EQ(decode_base64("").value(), "");
}

TEST(Crypto, Sha256MatchesTheStandardVectorsFedInAnyPieces) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a block of its own
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // The sizes lie around SHA-256's block of 64 bytes: single bytes, pieces one short of a
        // block so that they straddle its borders, exact blocks, pieces of many blocks, and the
        // whole input at once. The digest must not depend on the cutting.
        for (std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(1000), c.input.size() + 1}) {
            Sha256 sha;
            // substr shortens the last piece to what is left. For the empty input the loop doesn't
            // run, so the digest is taken without a single update.
            for (std::size_t at = 0; at < c.input.size(); at += piece) sha.update(std::string_view(c.input).substr(at, piece));
            EXPECT_EQ(sha.hex_digest(), c.digest) << c.input.size() << " bytes in pieces of " << piece;
        }
    }
}

// Check tests: the note comes from the scripted server through VELTRANE_UPDATE_URL.
class CheckTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test's body from running, so the tests of this fixture needn't ask
    // for the keys themselves.
    void SetUp() override { REQUIRE_TEST_KEYS(); }

    void serve_note(ScriptedServer::Reply reply) { server.set("/update.json", std::move(reply)); }
    void serve_signed(const std::string& body, const std::string& sig_suffix = "") {
        serve_note({200, signed_note(body, sig_suffix), "application/json"});
    }
    // The server answers every check here: the time-out only ends a hang (a loaded machine may
    // take seconds to serve a reply, which must not turn it into "no reply").
    Result<std::optional<Release>> check(bool manual = false) {
        UpdateSystem sys;
        sys.note_timeout = 60s;
        return check_for_update(manual, sys);
    }
    std::uint64_t checked() { return load_update_state().checked; }

    TempHome home;
    ScriptedServer server;
    // Has to stay below server, whose address it needs when it is built; members are built in the
    // order they are declared.
    ScopedEnv url{"VELTRANE_UPDATE_URL", server.url("/update.json")};
};

TEST_F(CheckTest, OffersVerifiedNewerReleaseAndStampsCheck) {
    // Names under .invalid are reserved and don't resolve, so the offer has to come from the note
    // alone, without the archive.
    serve_signed(release_body("0.2.0", "https://example.invalid/Veltrane.zip", std::string(64, 'a'), 10));
    std::uint64_t before = unix_now();
    auto r = check();
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.2.0");
    EXPECT_EQ((*r)->notes, "Fixes.");
    // Both bounds are inclusive, since the check usually ends within the same second.
    EXPECT_GE(checked(), before);
    EXPECT_LE(checked(), unix_now());
    auto reqs = server.requests();
    // One check is one request, with no second try.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Veltrane/0.1.7");
}

TEST_F(CheckTest, OfferRules) {
    const std::string url = "https://example.invalid/a.zip";
    struct Case {
        const char* what;
        std::string body;
        std::string skip;
        bool manual;
        // Added to the signature's text. decode_base64 refuses a line feed, yet a signature ending
        // in one passes the check, so it has to be gone before decoding.
        std::string sig_suffix;
        bool offered;
    } cases[] = {
        {"newer", release_body("0.1.8", url), "", false, "", true},
        {"sig with a line feed", release_body("0.1.8", url), "", false, "\n", true},
        {"same version", release_body("0.1.7", url), "", false, "", false},
        {"older", release_body("0.1.6", url), "", false, "", false},
        {"skipped, background", release_body("0.1.8", url), "0.1.8", false, "", false},
        {"skipped, manual", release_body("0.1.8", url), "0.1.8", true, "", true},
        {"skip is exact text", release_body("0.1.8", url), "0.1.8.0", false, "", true},
        {"no mac-app", release_body("0.1.8"), "", true, "", false},
    };
    for (auto& c : cases) {
        save_update_state(State{"", "", c.skip, 0});
        serve_signed(c.body, c.sig_suffix);
        auto r = check(c.manual);
        ASSERT_TRUE(r) << c.what << ": " << r.error().full();
        EXPECT_EQ(r->has_value(), c.offered) << c.what;
    }
}

TEST_F(CheckTest, FailuresThatGotAReplyStillStampTheCheck) {
    std::string good = release_body("0.2.0", "https://example.invalid/a.zip");
    std::string note = signed_note(good);
    std::string tampered = note;
    // Turns 0.2.0 into 0.2.1. The note stays well-formed, so the signature is what has to give the
    // change away.
    tampered[tampered.find("0.2.0") + 4] = '1';  // a changed byte inside the signed body
    // "aGk=" is valid Base64 but decodes to two bytes, so the failure comes from the signature's
    // length and not from the decoding.
    std::string short_sig = R"({"body": "{}", "sig": "aGk="})";
    using M = ScriptedServer::Mode;
    struct Case {
        const char* what;
        ScriptedServer::Reply reply;
        std::string error;  // empty: no update, no error
    } cases[] = {
        {"404", {404, "nope", "text/plain"}, ""},
        {"500 page", {500, "<html><body>oops</body></html>", "text/html"},
         "veltrane.app answered 500 Internal Server Error"},
        {"unknown status", {599, "", "text/plain"}, "veltrane.app answered 599 <unknown status code>"},
        {"changed byte", {200, tampered, "application/json"},
         "the update note isn't signed by Veltrane, so it was ignored."},
        {"not json", {200, "<html>", "text/html"}, "the update note couldn't be read: "},
        {"no sig", {200, R"({"body": "{}"})", "application/json"},
         "the update note couldn't be read: missing field `sig`"},
        {"short signature", {200, short_sig, "application/json"}, "signature error: "},
        {"bad base64 signature", {200, R"({"body": "{}", "sig": "!!!!"})", "application/json"}, "invalid Base64"},
        {"body not a release", {200, signed_note(R"({"version": "0.2.0"})"), "application/json"},
         "missing field `files`"},
        {"cut mid-body", {200, note, "application/json", M::CutMidBody}, "the update note couldn't be read: "},
        {"endless reply", {200, "", "application/json", M::Endless},
         "the update note couldn't be read: the reply is too large"},
    };
    for (auto& c : cases) {
        // The stamp goes back to 0 before each case, so a value above 0 afterwards was written by
        // this check.
        save_update_state(State{"", "", "kept", 0});
        serve_note(c.reply);
        auto r = check(true);
        // A 404 is taken as "no update", unlike the 500 and 599 replies, which are errors.
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().full();
            EXPECT_FALSE(r->has_value()) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            // Compares the beginning, as some of the expected texts stop where the detail of the
            // cause follows.
            EXPECT_TRUE(r.error().full().starts_with(c.error)) << c.what << ": " << r.error().full();
        }
        State st = load_update_state();
        EXPECT_GT(st.checked, 0u) << c.what;
        // Stamping rewrites the state file, and the other members have to survive that.
        EXPECT_EQ(st.skip, "kept") << c.what;
    }
}

TEST_F(CheckTest, NoReplyDoesNotStampTheCheck) {
    serve_note({200, "{}", "application/json", ScriptedServer::Mode::Hang});
    UpdateSystem sys;
    // Short, because the server hangs on purpose and the test has to sit out the whole time-out.
    sys.note_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = check_for_update(false, sys);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "couldn't reach veltrane.app");
    EXPECT_EQ(r.error().causes().size(), 1u);
    // Ten times the time-out, which leaves room for a slow machine but still shows that the wait
    // was cut short.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(checked(), 0u);

    ScopedEnv empty("VELTRANE_UPDATE_URL", "");
    auto e = check();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "couldn't reach veltrane.app");
    EXPECT_EQ(checked(), 0u);
}

// Doesn't use the fixture, whose server is started without TLS, so it sets up its own home, server
// and address.
TEST(CheckTls, VerifiesNoteOverHttps) {
    REQUIRE_TEST_KEYS();
    TempHome home;
    ScriptedServer server(true);
    // Has to be set before the check connects, so that the server's certificate can be verified
    // against this CA file.
    ScopedEnv ca("VELTRANE_TEST_CA_FILE", server.fixture().ca_file());
    ScopedEnv url("VELTRANE_UPDATE_URL", server.url("/update.json"));
    server.set("/update.json", {200, signed_note(release_body("0.3.0", "https://x.invalid/a.zip")), "text/json"});
    auto r = check_for_update(false);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.3.0");
}

}  // namespace
