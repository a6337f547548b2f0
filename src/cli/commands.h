#pragma once
// The commands of veltrane-cli.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"

namespace veltrane {

// Runs one command; `args` are all arguments, the command word first.
Status run_cli_command(CliCommand command, const std::vector<std::string>& args);

// One result line on standard output / one note line on standard error, each flushed.
void print_line(std::string_view text);
void note_line(std::string_view text);
// Text from outside (a QR payload, a link or message from the service) as it may go to a
// terminal: control characters other than tab, and line feeds unless kept, are shown escaped
// ("\x1b", "\r", "\n", "\u009b"), so that no text can move the cursor, retitle or clear the
// terminal, or forge a line of output. Bytes that are not UTF-8 become U+FFFD.
std::string terminal_text(std::string_view text, bool keep_line_feeds = false);
// The errno of the first result line that could not be written, else 0.
int print_error();
// The same, as the commands module saw it (the module keeps its own output state).
int command_print_error();

// What the module "veltrane-cli-commands" offers.
struct CliCommandsApi {
    Status (*run)(CliCommand command, const std::vector<std::string>& args);
    int (*print_error)();
};
inline constexpr const char* CLI_COMMANDS_MODULE = "veltrane-cli-commands";
inline constexpr const char* CLI_COMMANDS_ENTRY = "veltrane_cli_commands_api";

}  // namespace veltrane
