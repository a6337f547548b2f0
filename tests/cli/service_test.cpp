/*
 * Runs the command-line tool's `login`, `logout` and `upload` against a scripted service and
 * compares what the tool printed, what the service was asked and what the settings hold
 * afterwards. A case first prepares the stored account and the service's replies, then runs the
 * tool, so that order decides what a run sees. The service's request log grows for a whole case,
 * so later checks index past earlier requests or clear the log first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "config/config.h"
#include "service/service_fixture.h"

namespace veltrane {
namespace {

using testing::CliSandbox;
using testing::run_cli;
using testing::ServiceFixture;

// Loads the settings anew, so a test compares what the run left behind. A failed load is reported
// but gives the defaults, so the caller's own check still runs.
Config stored() {
    auto c = load_config();
    EXPECT_TRUE(c) << c.error().full();
    return c.value_or(Config{});
}

struct ServiceCase : ::testing::Test {
    CliSandbox box;
    ServiceFixture fx;
    ServiceCase() { fx.export_env(); }
    // The sandbox's opener goes into the run's environment, so a page the tool opens is recorded
    // for box.opened() to compare.
    RunOutput cli(const std::vector<std::string>& args) {
        return run_cli(args, testing::cli_binary(), {box.install_opener(0)});
    }
};

TEST_F(ServiceCase, LoginShowsTheCodeAndStoresTheAccount) {
    ASSERT_TRUE(save_account("https://my.server", "", ""));
    auto run = cli({"login"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The prompt goes to the error stream and the result to standard output, so a caller that
    // captures the output gets one line.
    EXPECT_EQ(run.err, "Approve this code in your browser: ABCD-EFGH\n  https://example.invalid/device?code=ABCD-EFGH\n");
    EXPECT_EQ(run.out, "Signed in as user@example.com.\n");
    EXPECT_EQ(box.opened(), "https://example.invalid/device?code=ABCD-EFGH\n");
    // The configured server stays as it was (VELTRANE_SERVER only redirects the requests).
    EXPECT_EQ(stored().account, (Account{"https://my.server", "tok-123", "user@example.com"}));
    const auto start = fx.requests_to("/api/device/start");
    ASSERT_EQ(start.size(), 1u);
    // The opening quote in the search pins the name to the start of a JSON string; what follows
    // the name is left open.
    EXPECT_NE(start[0].body.find("\"Veltrane CLI"), std::string::npos) << start[0].body;
}

TEST_F(ServiceCase, LoginWithoutEmailAndRefused) {
    fx.set_account("tok-9", "");
    auto run = cli({"login"});
    EXPECT_EQ(run.status, 0) << run.err;
    // An empty email is no failure: the account is stored and the sentence is printed with nothing
    // in the gap.
    EXPECT_EQ(run.out, "Signed in as .\n");

    fx.set_poll(testing::PollOutcome::Denied);
    // Clears the account the first login stored; otherwise the empty token below would say nothing
    // about the refused one.
    ASSERT_TRUE(save_account("", "", ""));
    auto refused = cli({"login"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("\nerror: sign-in was cancelled in the browser\n"), std::string::npos) << refused.err;
    EXPECT_EQ(stored().account.token, "");
}

TEST_F(ServiceCase, LogoutSignsTheDeviceOutOnlyWithAToken) {
    ASSERT_TRUE(save_account("", "tok-123", "user@example.com"));
    auto run = cli({"logout"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Signed out.\n");
    EXPECT_EQ(fx.sign_outs(), 1);
    EXPECT_EQ(stored().account, (Account{"", "", ""}));

    // Emptying the log leaves just the second run's requests, so an empty list proves that logging
    // out without a token contacts no one.
    fx.clear_requests();
    auto again = cli({"logout"});
    EXPECT_EQ(again.out, "Signed out.\n");
    EXPECT_TRUE(fx.requests_to("/api/devices/current").empty());
}

TEST_F(ServiceCase, UploadSendsTheBytesWithTheRightHeader) {
    const auto file = box.home() / "not really a.png";
    // The length is given because of the zero byte: six bytes of `GIF89a` plus three more make 9,
    // where a plain literal would end after six.
    const std::string bytes("GIF89a\0\x01\xff", 9);  // sent unchanged: the service decides
    CliSandbox::write(file, bytes);

    auto quick = cli({"upload", file.string()});
    EXPECT_EQ(quick.status, 0) << quick.err;
    EXPECT_EQ(quick.out, fx.url() + "/q/1\n");
    auto sent = fx.requests_to("/api/images");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, bytes);
    EXPECT_EQ(sent[0].header("Authorization"), "");
    EXPECT_NE(sent[0].header("X-Veltrane-Device"), "");

    // Blanks around a stored token are dropped before it goes into the header.
    ASSERT_TRUE(save_account("", "  tok-123 ", "user@example.com"));
    auto account = cli({"upload", file.string()});
    EXPECT_EQ(account.status, 0) << account.err;
    EXPECT_EQ(account.out, fx.url() + "/i/2\n");
    sent = fx.requests_to("/api/images");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-123");

    ASSERT_TRUE(save_account("", "stale", ""));
    auto signed_out = cli({"upload", file.string()});
    EXPECT_EQ(signed_out.status, 1);
    EXPECT_EQ(signed_out.err, "error: You're signed out. Sign in again: tray icon → Settings → Account.\n");
}

// What the service sends reaches the terminal escaped: no reply can retitle or clear it, move its
// cursor or forge a line of output.
TEST_F(ServiceCase, TextFromTheServiceIsShownEscaped) {
    testing::DeviceStart start;
    // The literal is split because a hex escape takes every hex digit that follows: `\x07CD` would
    // be read as one character.
    start.user_code = "AB\x1b]0;owned\x07" "CD\x7f";
    start.verify_url = "https://example.invalid/d?c=1\r\x1b[2K";
    fx.set_device_start(start);
    // U+009B and U+009F are control characters written as two UTF-8 bytes, so a check of single
    // bytes below 0x20 would miss them. U+00A0 is not a control and comes through unchanged.
    fx.set_account("tok-1", "me\x1b[2J@x.test\xc2\x9b" "1m\xc2\x9f\xc2\xa0");
    auto login = cli({"login"});
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.err, "Approve this code in your browser: AB\\x1b]0;owned\\x07CD\\x7f\n"
                         "  https://example.invalid/d?c=1\\r\\x1b[2K\n");
    EXPECT_EQ(login.out, "Signed in as me\\x1b[2J@x.test\\u009b1m\\u009f\xc2\xa0.\n");

    const auto file = box.home() / "shot.png";
    CliSandbox::write(file, "png");
    fx.set_reply("/api/images", {200, R"({"url":"https://x.test/q/1\n\u001b[32mforged line\t"})"});
    auto upload = cli({"upload", file.string()});
    EXPECT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(upload.out, "https://x.test/q/1\\n\\x1b[32mforged line\t\n");

    fx.set_reply("/api/images", {400, R"({"message":"no \u001b]2;title\u0007 way\r"})"});
    auto refused = cli({"upload", file.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: no \\x1b]2;title\\x07 way\\r\n");
}

TEST_F(ServiceCase, UploadOfFilesThatCannotBeSent) {
    const auto gone = (box.home() / "gone.png").string();
    const auto folder = box.home().string();
    // Sparse: its size says it all, without the bytes taking room on disk.
    const auto huge = box.home() / "huge.png";
    // resize_file needs an existing file, hence the empty one made first.
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, (std::uintmax_t(1) << 30));
    struct Case {
        std::string file, cause;
    };
    const Case cases[] = {
        {gone, "No such file or directory (os error 2)"},
        {folder, "Is a directory (os error 21)"},
        {huge.string(), "the file is larger than 256 MB"},
        // A device is no file to send (and one that never ends would fill memory).
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        auto run = cli({"upload", c.file});
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: couldn't read " + c.file + ": " + c.cause + "\n");
    }
    // All four files are refused before a request is made.
    EXPECT_TRUE(fx.requests_to("/api/images").empty());
}

}  // namespace
}  // namespace veltrane
