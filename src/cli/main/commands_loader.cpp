// The commands, run in their module, loaded on first use.
#include "base/plugin.h"
#include "cli/commands.h"

namespace veltrane {

namespace {
Result<const CliCommandsApi*> commands() { return plugin_api<CliCommandsApi>(CLI_COMMANDS_MODULE, CLI_COMMANDS_ENTRY); }
}  // namespace

Status run_cli_command(CliCommand command, const std::vector<std::string>& args) {
    auto api = commands();
    if (!api) return std::unexpected(api.error());
    return (*api)->run(command, args);
}

int command_print_error() {
    auto api = commands();
    return api ? (*api)->print_error() : 0;
}

}  // namespace veltrane
