/*
 * Runs the `claude` command through the user's login shell and reads its exit status and printed
 * text to tell whether the server is registered. Each request goes through run_claude, which
 * quotes the arguments and captures both outputs. A missing `claude` does not fail that call,
 * because the shell itself starts and merely prints a complaint; callers must therefore pass the
 * text to is_command_missing before they trust the exit status. Connecting removes the old
 * registration first and then adds the new one.
 */
#include "claude/claude.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace veltrane {

namespace {

const std::vector<std::string> kStatusArgs = {"mcp", "get", "veltrane"};
const std::vector<std::string> kRemoveArgs = {"mcp", "remove", "veltrane", "--scope", "user"};

// Directories can pass the X_OK test as well, so they are ruled out separately; the error_code
// overload keeps that check from throwing.
bool is_program(const std::string& path) {
    std::error_code ec;
    return ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path, ec);
}

// A shell given as a path must be an executable file; a bare name must be one on PATH, where
// the start of the child looks it up.
bool can_run(const std::string& shell) {
    // An empty SHELL or an empty password entry stops here, which sends claude_login_shell on to
    // its next choice.
    if (shell.empty()) return false;
    if (shell.find('/') != std::string::npos) return is_program(shell);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";  // the search's own default
    for (;;) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory: with "/bin::/opt" and "zsh" the loop tries
        // /bin/zsh, ./zsh and /opt/zsh. The last piece has no colon, so it is tried before the
        // loop gives up.
        if (is_program((dir.empty() ? std::string(".") : std::string(dir)) + "/" + shell)) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

std::string password_db_shell() {
    auto entry = own_password_entry();
    return entry ? entry->shell : std::string();
}

}  // namespace

std::string describe_claude_status(const ClaudeStatus& status) {
    // One overload for each alternative: a status added to the variant will not compile until it
    // has a text here.
    struct Visitor {
        std::string operator()(const ClaudeConnected&) const { return "Connected"; }
        std::string operator()(const ClaudeNotConnected&) const { return "NotConnected"; }
        std::string operator()(const NoClaudeCode&) const { return "NoClaudeCode"; }
        std::string operator()(const ClaudeOtherLocation& o) const {
            return "OtherLocation(" + quote_debug(utf8_lossy(o.command)) + ")";
        }
    };
    return std::visit(Visitor{}, status);
}

std::string shell_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'. Empty text gives '', which still
        // counts as an argument.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string claude_login_shell() {
    const char* env = std::getenv("SHELL");
    // /bin/zsh stands in only for an unset or invalid SHELL; an empty one is kept and then
    // rejected by can_run.
    std::string shell = env && is_valid_utf8(env) ? std::string(env) : std::string("/bin/zsh");
    if (can_run(shell)) return shell;
    if (std::string db = password_db_shell(); can_run(db)) return db;
    return "/bin/sh";
}

Result<RunOutput> run_claude(const std::vector<std::string>& args) {
    std::string command = "claude";
    for (const auto& a : args) {
        command += ' ';
        command += shell_single_quote(a);
    }
    // For kStatusArgs the command is: claude 'mcp' 'get' 'veltrane'. The "l" makes it a login
    // shell, which reads the user's profile and so the PATH set there.
    auto run = run_capture({claude_login_shell(), "-lc", command});
    if (!run) {
        const auto& causes = run.error().causes();
        // The causes replace the outer message when there are some, so the text does not say twice
        // that a run failed.
        return failf("couldn't run claude: {}", causes.empty() ? run.error().message() : join_causes(causes));
    }
    return run;
}

bool is_command_missing(std::string_view text) {
    // The text is lowered first, so the patterns below must be written in lower case. The two for
    // dash and fish include "claude" because a bare "not found" could appear in ordinary output.
    const std::string lower = ascii_lower(text);
    return lower.find("is not recognized") != std::string::npos ||
           lower.find("command not found") != std::string::npos ||
           lower.find("no such file") != std::string::npos ||
           // How dash (Debian's /bin/sh), ksh and fish say it.
           lower.find("claude: not found") != std::string::npos ||
           lower.find("unknown command: claude") != std::string::npos;
}

fs::path mcp_server_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "veltrane-mcp";
    return exe.parent_path() / "veltrane-mcp";
}

std::string claude_output_text(const RunOutput& run) { return utf8_lossy(run.out) + utf8_lossy(run.err); }

ClaudeStatus claude_status_from(const RunOutput& run, const fs::path& server_path) {
    const std::string text = claude_output_text(run);
    // Tested before the exit status, since a shell that cannot find the command also exits
    // non-zero and would otherwise count as not connected.
    if (is_command_missing(text)) return NoClaudeCode{};
    if (run.status != 0) return ClaudeNotConnected{};
    std::string command;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = trim_ws(line);
        if (!starts_with(trimmed, "Command:")) continue;
        // 8 is the length of "Command:". A line such as `  Command: "/opt/veltrane-mcp"` yields
        // /opt/veltrane-mcp, and the first matching line ends the search.
        std::string_view value = trim_ws(trimmed.substr(8));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        command = value;
        break;
    }
    // A plain text comparison: another spelling of the same path, such as one through a symbolic
    // link, counts as another location. Output without a "Command:" line gives an empty command
    // there.
    if (command == server_path.string()) return ClaudeConnected{};
    return ClaudeOtherLocation{std::move(command)};
}

ClaudeStatus claude_status(const fs::path& server_path) {
    auto run = run_claude(kStatusArgs);
    // A shell that could not be started is reported the same way as a missing `claude`.
    if (!run) return NoClaudeCode{};
    return claude_status_from(*run, server_path);
}

Status connect_claude_code(const fs::path& server_path) {
    std::error_code ec;
    // Checked before the removal below, so a missing server file leaves an existing registration
    // alone.
    if (!fs::exists(server_path, ec)) return failf("couldn't find {} next to Veltrane", server_path.string());
    (void)run_claude(kRemoveArgs);
    // The removal's result is ignored because it may simply have found nothing to remove. The "--"
    // ends the options, so the path is taken as the command to register.
    auto run = run_claude({"mcp", "add", "--scope", "user", "veltrane", "--", server_path.string()});
    if (!run) return std::unexpected(run.error());
    const std::string text = claude_output_text(*run);
    if (is_command_missing(text)) return fail("Claude Code isn't installed (the `claude` command wasn't found)");
    if (run->status != 0) return failf("`claude mcp add` failed: {}", trim_ws(text));
    return {};
}

}  // namespace veltrane
