#include <gtest/gtest.h>

#include <unistd.h>

#include "claude/claude.h"
#include "claude/claude_sandbox.h"

namespace veltrane {
namespace {

using testing::ClaudeSandbox;
using Args = std::vector<std::string>;

TEST(ShellQuote, SingleQuotesAndEscapedQuotes) {
    EXPECT_EQ(shell_single_quote("mcp"), "'mcp'");
    EXPECT_EQ(shell_single_quote(""), "''");
    // A single-quoted shell string cannot hold a single quote, so the quoting closes, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
    // Two quotes and nothing else give two such sequences between the outer pair, with no special
    // case at the start or end.
    EXPECT_EQ(shell_single_quote("''"), "''\\'''\\'''");
}

TEST(RunClaude, ArgumentsArriveIntactThroughTheLoginShell) {
    ClaudeSandbox box;
    box.stand_in("echo out; echo err >&2; exit 3");
    // Each value would change if some layer of quoting were lost: $HOME and `id` would expand, two
    // words would split, and the empty argument would vanish.
    const Args args = {"it's", "two words", "$HOME", "`id`", "a\"b", "back\\slash", "", "--"};
    auto run = run_claude(args);
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_EQ(run->status, 3);
    EXPECT_EQ(run->out, "out\n");
    EXPECT_EQ(run->err, "err\n");
    // A count of one shows that the command line was not run a second time, for example by a retry
    // with another shell after the nonzero exit.
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0], args);
}

TEST(RunClaude, ShellThatCannotRunFallsBack) {
    // A path that is missing or no program, and a bare name that is on no PATH entry.
    for (const std::string shell : {"/nonexistent/shell", "/tmp", "", "no-such-shell-anywhere"}) {
        // The sandbox is made anew for each value because its constructor sets SHELL, and its end
        // restores the old one before the next round.
        ClaudeSandbox box(shell);
        EXPECT_NE(claude_login_shell(), shell) << shell;
        // Some shell starts (the account's own may be any program, so its outcome is not checked).
        auto run = run_claude({"mcp"});
        EXPECT_TRUE(run) << shell << ": " << run.error().full();
    }
    // A bare name is found on PATH.
    ClaudeSandbox box("sh");
    EXPECT_EQ(claude_login_shell(), "sh");
    ::unsetenv("SHELL");  // restored when the sandbox ends
    // Without SHELL the default is /bin/zsh, used when it exists.
    if (::access("/bin/zsh", X_OK) == 0) EXPECT_EQ(claude_login_shell(), "/bin/zsh");
    else EXPECT_NE(claude_login_shell(), "/bin/zsh");
}

TEST(CommandMissing, Texts) {
    struct Case {
        const char* text;
        bool missing;
    };
    const Case cases[] = {
        {"bash: line 1: claude: command not found", true},
        {"zsh:1: command not found: claude", true},
        {"'claude' IS NOT RECOGNIZED as an internal command", true},
        {"/bin/sh: 1: exec: claude: No such file or directory", true},
        // dash, ksh and busybox sh; fish.
        {"/bin/sh: 1: claude: not found", true},
        {"fish: Unknown command: claude", true},
        {"No MCP server found with name: veltrane", false},
        {"", false},
    };
    // Matching ignores letter case, as the row with IS NOT RECOGNIZED shows. The text about a
    // missing server must not match, or an unregistered server would be reported as a missing
    // program.
    for (const auto& c : cases) EXPECT_EQ(is_command_missing(c.text), c.missing) << c.text;
}

TEST(ClaudeStatusReading, Outcomes) {
    const fs::path server = "/opt/Veltrane.app/Contents/MacOS/veltrane-mcp";
    struct Case {
        const char* name;
        RunOutput run;
        ClaudeStatus status;
    };
    // Rows go from raw output to status. The path after "Command:" counts as connected when it
    // equals `server` once surrounding quotes and a carriage return are gone. Another path is kept
    // in ClaudeOtherLocation, and successful output without such a line gives that status with an
    // empty path.
    const Case cases[] = {
        {"quoted command", {0, "veltrane:\n  Scope: User\n  Command: \"" + server.string() + "\"\n", ""},
         ClaudeConnected{}},
        {"bare command, CRLF", {0, "  Command: " + server.string() + "\r\n  Args:\r\n", ""}, ClaudeConnected{}},
        {"other path", {0, "Command: /usr/local/bin/veltrane-mcp\n", ""},
         ClaudeOtherLocation{"/usr/local/bin/veltrane-mcp"}},
        {"first Command line wins", {0, "Command: /a\nCommand: /b\n", ""}, ClaudeOtherLocation{"/a"}},
        {"no command line", {0, "veltrane:\n  Type: stdio\n", ""}, ClaudeOtherLocation{""}},
        {"lower-case key is no command", {0, "command: " + server.string() + "\n", ""}, ClaudeOtherLocation{""}},
        {"not registered", {1, "", "No MCP server found with name: veltrane\n"}, ClaudeNotConnected{}},
        // The missing-command text decides before the exit status.
        {"missing", {127, "", "bash: line 1: claude: command not found\n"}, NoClaudeCode{}},
        {"missing on standard output", {0, "zsh:1: command not found: claude\n", ""}, NoClaudeCode{}},
    };
    for (const auto& c : cases) EXPECT_EQ(claude_status_from(c.run, server), c.status) << c.name;
}

TEST(ClaudeStatusReading, Descriptions) {
    EXPECT_EQ(describe_claude_status(ClaudeConnected{}), "Connected");
    EXPECT_EQ(describe_claude_status(ClaudeNotConnected{}), "NotConnected");
    EXPECT_EQ(describe_claude_status(NoClaudeCode{}), "NoClaudeCode");
    // Quote, backslash, tab and control character are escaped, while the printable é stays as it
    // is. The expected text doubles the backslashes once more for C++.
    EXPECT_EQ(describe_claude_status(ClaudeOtherLocation{"/a \"b\"\\c\td\x01é"}),
              "OtherLocation(\"/a \\\"b\\\"\\\\c\\td\\u{1}é\")");
    // Invisible characters show as escapes, as in every other debug text; bytes that are not UTF-8
    // as the replacement character.
    EXPECT_EQ(describe_claude_status(ClaudeOtherLocation{"/a\u200Bb\u2028c\xff"}),
              "OtherLocation(\"/a\\u{200b}b\\u{2028}c\uFFFD\")");
}

TEST(ClaudeStatusReading, RunsTheGetCommand) {
    ClaudeSandbox box;
    const fs::path server = box.home() / "it's here" / "veltrane-mcp";
    // The script's own shell expands $HOME inside double quotes, so the printed path equals
    // `server`, with its apostrophe and space intact.
    box.stand_in("echo \"  Command: $HOME/it's here/veltrane-mcp\"");
    EXPECT_EQ(claude_status(server), ClaudeStatus(ClaudeConnected{}));
    EXPECT_EQ(box.calls(), (std::vector<Args>{{"mcp", "get", "veltrane"}}));
}

TEST(ConnectClaudeCode, RemovesThenAddsThePath) {
    ClaudeSandbox box;
    // The folder name mixes a quote, double quotes, a space and a dollar sign, so the path
    // survives the shell only if it is quoted as one argument.
    const fs::path dir = box.home() / "it's \"odd\" $dir";
    fs::create_directories(dir);
    const fs::path server = dir / "veltrane-mcp";
    ClaudeSandbox::write(server, "");
    // The remove step's failure is ignored.
    box.stand_in("[ \"$2\" = remove ] && exit 1; exit 0");
    auto done = connect_claude_code(server);
    ASSERT_TRUE(done) << done.error().full();
    // Order matters: the old entry is removed before the new one is added. The "--" keeps the
    // server path from being read as an option of `claude mcp add`.
    EXPECT_EQ(box.calls(), (std::vector<Args>{{"mcp", "remove", "veltrane", "--scope", "user"},
                                              {"mcp", "add", "--scope", "user", "veltrane", "--", server.string()}}));
}

TEST(ConnectClaudeCode, Failures) {
    ClaudeSandbox box;
    const fs::path server = box.home() / "veltrane-mcp";

    box.stand_in("exit 0");
    EXPECT_EQ(connect_claude_code(server).error().full(),
              "couldn't find " + server.string() + " next to Veltrane");
    EXPECT_TRUE(box.calls().empty());  // nothing was run

    // An empty file is enough to pass the existence check, which lets the next call reach the add
    // step.
    ClaudeSandbox::write(server, "");
    // Standard output comes first in the message, then standard error, and only the ends of the
    // joined text are trimmed. That is why the two spaces after "exists" remain before the line
    // break.
    box.stand_in("[ \"$2\" = add ] && { echo '  already exists  '; echo 'boom' >&2; exit 1; }; exit 0");
    EXPECT_EQ(connect_claude_code(server).error().full(), "`claude mcp add` failed: already exists  \nboom");
}

TEST(ConnectClaudeCode, NoClaudeOnPath) {
    // bash words a missing command as "command not found", dash (Debian's /bin/sh) as "not found".
    for (const char* shell : {"/bin/bash", "/bin/sh"}) {
        if (::access(shell, X_OK) != 0) continue;
        ClaudeSandbox box(shell);
        const fs::path server = box.home() / "veltrane-mcp";
        // With the server file present, the existence check passes and the failure comes from the
        // shell's message.
        ClaudeSandbox::write(server, "");
        EXPECT_EQ(connect_claude_code(server).error().full(),
                  "Claude Code isn't installed (the `claude` command wasn't found)") << shell;
        EXPECT_EQ(claude_status(server), ClaudeStatus(NoClaudeCode{})) << shell;
    }
}

}  // namespace
}  // namespace veltrane
