#pragma once
// Registering veltrane-mcp with Claude Code through its own command-line tool, `claude`,
// in the user scope under the server name "veltrane". Used by the settings window and
// veltrane-cli; both run these routines in their own process.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace veltrane {

namespace fs = std::filesystem;

// The registration as `claude mcp get veltrane` reports it, in declared order.
struct ClaudeConnected {
    bool operator==(const ClaudeConnected&) const = default;
};
struct ClaudeOtherLocation {
    std::string command;  // the registered command (may be empty)
    bool operator==(const ClaudeOtherLocation&) const = default;
};
struct ClaudeNotConnected {
    bool operator==(const ClaudeNotConnected&) const = default;
};
struct NoClaudeCode {
    bool operator==(const NoClaudeCode&) const = default;
};
using ClaudeStatus = std::variant<ClaudeConnected, ClaudeOtherLocation, ClaudeNotConnected, NoClaudeCode>;

// "Connected", "NotConnected", "NoClaudeCode" or OtherLocation("path") with the path's double
// quotes, backslashes and control characters escaped.
std::string describe_claude_status(const ClaudeStatus& status);

// Wraps a text in single quotes for a POSIX shell; a quote inside becomes '\''.
std::string shell_single_quote(std::string_view text);

// The shell `claude` runs through: SHELL when set and valid UTF-8 (even empty), else "/bin/zsh";
// a bare name counts only when it is a program on PATH;
// when that shell cannot be run, the user's shell from the password database, then "/bin/sh".
std::string claude_login_shell();

// Runs "claude" with the arguments, each single-quoted, through the login shell with "-lc".
// Standard input is empty; both outputs are captured. Waits without a time limit.
// Error: "couldn't run claude: {}" when the shell cannot be started.
Result<RunOutput> run_claude(const std::vector<std::string>& args);

// True when the text, lower-cased, says that a command was not found (in the words of bash, zsh,
// dash, ksh, fish or the system).
bool is_command_missing(std::string_view text);

// veltrane-mcp in the folder of the running executable ("veltrane-mcp" alone when that is unknown).
fs::path mcp_server_path();

// The output text of a run: standard output then standard error, invalid UTF-8 replaced.
std::string claude_output_text(const RunOutput& run);

// Reads the status from a finished `claude mcp get veltrane` (exposed for tests).
ClaudeStatus claude_status_from(const RunOutput& run, const fs::path& server_path);

// Never fails.
ClaudeStatus claude_status(const fs::path& server_path = mcp_server_path());

// Removes any registration, then adds the server (veltrane-mcp next to the running executable).
Status connect_claude_code(const fs::path& server_path = mcp_server_path());

}  // namespace veltrane
