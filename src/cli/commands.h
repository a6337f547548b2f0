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
// The errno of the first result line that could not be written, else 0.
int print_error();

}  // namespace veltrane
