#pragma once
// Runs the built veltrane-cli as a subprocess.
#include <string>
#include <vector>

#include "base/process.h"

namespace veltrane::testing {

inline std::string cli_binary() { return std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane-cli"; }

inline RunOutput run_cli(const std::vector<std::string>& args, const std::string& binary = cli_binary(),
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.env = env;
    auto run = run_capture(argv, {}, o);
    return run ? *run : RunOutput{-1, "", run.error().full()};
}

}  // namespace veltrane::testing
