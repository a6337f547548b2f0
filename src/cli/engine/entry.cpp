// The entry point of the module "veltrane-cli-commands": the commands with the whole core.
#include "cli/commands.h"

extern "C" __attribute__((visibility("default"))) const veltrane::CliCommandsApi* veltrane_cli_commands_api() {
    static const veltrane::CliCommandsApi api{veltrane::run_cli_command, veltrane::print_error};
    return &api;
}
