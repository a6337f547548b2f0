// The process entry of veltrane-cli: the arguments are checked and dispatched here; the commands
// themselves run in the module "veltrane-cli-commands", loaded only when one runs, so that the
// usage error and the like load nothing but the C++ runtime.
#include <cstdio>
#include <exception>
#include <new>

#include "base/text.h"
#include "cli/cli.h"
#include "cli/commands.h"

namespace veltrane {

Status cli_run(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (!is_valid_utf8(a)) return failf("the argument \"{}\" isn't valid UTF-8 text", utf8_lossy(a));
    auto command = parse_cli_command(args);
    if (!command) return std::unexpected(command.error());
    return run_cli_command(*command, args);
}

int cli_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    Status done;
    // Library exceptions stop here, so that even running out of memory ends with one error line.
    try {
        done = cli_run(args);
    } catch (const std::bad_alloc&) {
        done = fail("there isn't enough memory for this command");
    } catch (const std::exception& e) {
        done = fail(e.what());
    }
    std::fflush(stdout);
    // A result that never reached its reader (a full disk, a closed pipe) is not a success.
    if (const int e = done ? command_print_error() : 0)
        done = fail(Error("couldn't write the result to standard output").caused_by(os_error_text(e)));
    if (done) return 0;
    // A cause that ends with its own line feed (the settings reader's report) still ends the
    // output with exactly one.
    std::string text = done.error().full();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Messages may quote the service or window titles: shown, never obeyed by the terminal.
    const std::string line = "error: " + terminal_text(text, true) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace veltrane
