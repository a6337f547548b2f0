/*
 * Checks how the command line is taken apart, mostly by calling the parsers directly with tables
 * of inputs. One table maps argument lists to commands, and others cover the capture options, the
 * numbers of a scroll region and the strict icon size. A few tests start the real tool instead,
 * because usage errors, badly encoded arguments and a full output device show only in its exit
 * status and streams.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cli/cli.h"
#include "cli/cli_runner.h"

namespace veltrane {
namespace {

using Args = std::vector<std::string>;
using testing::run_cli;

// The exact text on standard error, including the "error: " prefix and the final line feed. It
// does not list read-text, export-icon, connect-claude or claude-status, although the parser
// accepts them.
const char kUsageError[] =
    "error: usage:\n"
    "  veltrane-cli login | logout\n"
    "  veltrane-cli upload <file.png>\n"
    "  veltrane-cli capture [--upload] [--window <title>]\n"
    "  veltrane-cli config\n"
    "  veltrane-cli update [--install | --go-back]\n";

TEST(Dispatch, ArgumentShapes) {
    struct Case {
        Args args;
        std::optional<CliCommand> command;  // nullopt: the usage error
    };
    // Names and options match exactly, including case, and the number of arguments must fit.
    // Capture is the exception: it accepts whatever follows, and its options are read in a
    // separate step.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"login"}, CliCommand::Login},
        {{"login", "x"}, std::nullopt},
        {{"logout"}, CliCommand::Logout},
        {{"logout", "--now"}, std::nullopt},
        {{"upload"}, std::nullopt},
        {{"upload", "a.png"}, CliCommand::Upload},
        {{"upload", "a.png", "b.png"}, std::nullopt},
        {{"capture"}, CliCommand::Capture},
        {{"capture", "--bogus", "x", "y"}, CliCommand::Capture},
        {{"config"}, CliCommand::Config},
        {{"config", "edit"}, std::nullopt},
        {{"update"}, CliCommand::Update},
        {{"update", "--install"}, CliCommand::UpdateInstall},
        {{"update", "--go-back"}, CliCommand::UpdateGoBack},
        {{"update", "--check"}, std::nullopt},
        {{"update", "--install", "--go-back"}, std::nullopt},
        {{"update", "--INSTALL"}, std::nullopt},
        {{"read-text"}, std::nullopt},
        {{"read-text", "a.png"}, CliCommand::ReadText},
        {{"export-icon", "64"}, std::nullopt},
        {{"export-icon", "64", "a.png"}, CliCommand::ExportIcon},
        {{"export-icon", "64", "a.png", "b"}, std::nullopt},
        {{"connect-claude"}, CliCommand::ConnectClaude},
        {{"connect-claude", "now"}, std::nullopt},
        {{"claude-status"}, CliCommand::ClaudeStatus},
        {{"claude-status", "-v"}, std::nullopt},
        {{"Login"}, std::nullopt},
        {{"CAPTURE"}, std::nullopt},
        {{"help"}, std::nullopt},
        {{""}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_cli_command(c.args);
        // Printed with each failure, since the cases share the same assertions.
        const std::string name = ::testing::PrintToString(c.args);
        if (c.command) {
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(*got, *c.command) << name;
        } else {
            ASSERT_FALSE(got) << name;
            EXPECT_EQ(got.error().message(), cli_usage_text()) << name;
            // With no causes attached, the printed error is the usage text and nothing after it.
            EXPECT_TRUE(got.error().causes().empty()) << name;
        }
    }
}

TEST(Dispatch, UsageErrorOfTheProcess) {
    // "--hold-clipboard" is no command of this tool: it never puts anything on the clipboard.
    for (const Args& args : {Args{}, Args{"update", "--now"}, Args{"Login"}, Args{"--hold-clipboard"}}) {
        const auto run = run_cli(args);
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(run.err, kUsageError) << ::testing::PrintToString(args);
    }
}

TEST(Dispatch, NonUtf8ArgumentIsRefused) {
    const auto run = run_cli({"upload", "bad\xff.png"});
    EXPECT_EQ(run.status, 1);
    // The byte FF cannot occur in UTF-8, so the message shows the replacement character U+FFFD,
    // encoded as EF BF BD, in its place.
    EXPECT_EQ(run.err, "error: the argument \"bad\xEF\xBF\xBD.png\" isn't valid UTF-8 text\n");
}

TEST(Dispatch, ResultsThatCannotBeWrittenFailTheCommand) {
    // A link printed into a full disk is lost: the command must not report success.
    const auto run = run_cli({"/bin/sh", "-c", "exec \"$0\" claude-status > /dev/full", testing::cli_binary()},
                             "/usr/bin/env");
    // Writes to /dev/full fail with error 28. The shell does the redirection and then becomes the
    // tool through exec, with "$0" as its path, so this status is the tool's own.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: couldn't write the result to standard output: No space left on device (os error 28)\n");
}

// An option takes the next argument as its value even if that looks like an option, the first
// "--window" wins over a later one, and an option at the very end has no value and is ignored.
TEST(CaptureOptions, Parsing) {
    struct Case {
        Args options;
        std::optional<std::string> scroll, window;
        bool upload;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{"--upload"}, std::nullopt, std::nullopt, true},
        {{"--window", "Term"}, std::nullopt, "Term", false},
        {{"--window", ""}, std::nullopt, "", false},
        // "--upload" counts wherever it stands, also as the title.
        {{"--window", "--upload"}, std::nullopt, "--upload", true},
        {{"--window"}, std::nullopt, std::nullopt, false},
        {{"--scroll", "1,2,3,4", "--window", "a", "--window", "b"}, "1,2,3,4", "a", false},
        {{"--scroll", "--upload"}, "--upload", std::nullopt, true},
        {{"x", "--scroll"}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto got = parse_capture_options(c.options);
        const std::string name = ::testing::PrintToString(c.options);
        EXPECT_EQ(got.scroll, c.scroll) << name;
        // Compared as optionals, so an empty title is not the same as no title: the case with ""
        // must yield a value.
        EXPECT_EQ(got.window, c.window) << name;
        EXPECT_EQ(got.upload, c.upload) << name;
    }
}

// The value is split at commas, white space around each piece is trimmed, and a piece that is not
// a whole 64-bit number is dropped without an error. The caller therefore has to count what is
// left.
TEST(ScrollNumbers, Pieces) {
    using V = std::vector<std::int64_t>;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string value;
        V numbers;
    };
    // "10,20,x,300,400" still gives four numbers because x disappears. The trimming includes
    // Unicode spaces such as U+00A0 and U+3000, but a space inside a piece, as in "1 0", spoils
    // it. The two 64-bit limits are kept, and one step beyond either is dropped. 4294967396 stays
    // whole here; the cut to 32 bits, which leaves 100, happens later in the capture command.
    const Case cases[] = {
        {"10,20,300,400", {10, 20, 300, 400}},
        {"10,20,x,300,400", {10, 20, 300, 400}},
        {"10 , 20 , 300 , 400", {10, 20, 300, 400}},
        {"\u00a010\u3000,+20,-30,0", {10, 20, -30, 0}},
        {"10,20,300", {10, 20, 300}},
        {"--upload", {}},
        {",,", {}},
        {"1 0,+,-,++1,0x10,1e3", {}},
        {"-9223372036854775808,9223372036854775807", {kMin, kMax}},
        {"9223372036854775808,-9223372036854775809", {}},
        {"4294967396", {4294967396}},
    };
    for (const auto& c : cases) EXPECT_EQ(scroll_rect_numbers(c.value), c.numbers) << c.value;
}

// Stricter than the scroll numbers: surrounding space is refused, and bad text is an error with a
// reason.
TEST(IconSize, StrictUnsigned32) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> value;
        std::string reason;
    };
    // One leading plus is removed before the check, so "+" alone counts as empty, while the second
    // plus of "++64" is reported as a character that is not a digit. Zero passes here; the export
    // command refuses it afterwards.
    const Case cases[] = {
        {"64", 64u, ""},
        {"+64", 64u, ""},
        {"0", 0u, ""},
        {"4294967295", 4294967295u, ""},
        {"4294967296", std::nullopt, "the value is above 4294967295"},
        {"", std::nullopt, "the text is empty"},
        {"+", std::nullopt, "the text is empty"},
        {"-64", std::nullopt, "the text holds a character that is not a digit"},
        {"64px", std::nullopt, "the text holds a character that is not a digit"},
        {" 64", std::nullopt, "the text holds a character that is not a digit"},
        {"++64", std::nullopt, "the text holds a character that is not a digit"},
    };
    for (const auto& c : cases) {
        auto got = parse_u32_strict(c.text);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value);
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().full(), c.reason) << c.text;
        }
    }
}

}  // namespace
}  // namespace veltrane
