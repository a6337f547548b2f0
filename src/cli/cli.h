#pragma once
// veltrane-cli: one command per run, chosen from the arguments; results on standard output one
// per line, a failure as one "error: " line on standard error with exit status 1.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "icon/icon.h"

namespace veltrane {

enum class CliCommand {
    Login,
    Logout,
    Upload,
    Capture,
    Config,
    Update,
    UpdateInstall,
    UpdateGoBack,
    ReadText,
    ExportIcon,
    ConnectClaude,
    ClaudeStatus,
};

// The six-line usage text (no line feed at the end).
const std::string& cli_usage_text();

// Picks the command for the arguments (without the program name); the usage error for any
// shape the table does not list. Words are compared exactly, case included.
Result<CliCommand> parse_cli_command(const std::vector<std::string>& args);

// The options of `capture`: the value after the first "--scroll" / "--window" that has one,
// and whether any argument is exactly "--upload".
struct CaptureOptions {
    std::optional<std::string> scroll;
    std::optional<std::string> window;
    bool upload = false;
};
CaptureOptions parse_capture_options(const std::vector<std::string>& options);

// The numbers of a "--scroll" value: each comma-separated piece, trimmed of Unicode white space,
// read as a signed 64-bit decimal with an optional sign; pieces that are not such a number are
// skipped.
std::vector<std::int64_t> scroll_rect_numbers(const std::string& value);

// The largest SIZE `export-icon` draws: SIZE × SIZE × 4 bytes (1 GiB at 16384) must stay
// allocatable.
inline constexpr std::uint32_t kMaxIconSize = ICON_MAX_SIZE;

// Reads an unsigned 32-bit decimal: digits with one optional leading "+", no white space.
// The error is the reason ("the text is empty", …).
Result<std::uint32_t> parse_u32_strict(const std::string& text);

// Runs the command that the arguments name.
Status cli_run(const std::vector<std::string>& args);

// The process entry: runs cli_run on argv[1..] and returns the exit status after printing an
// error as "error: {message}: {causes}".
int cli_main(int argc, char** argv);

}  // namespace veltrane
