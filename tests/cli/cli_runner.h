#pragma once
// Runs the built veltrane-cli as a subprocess, in a temporary HOME with stand-in programs.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/files.h"
#include "base/process.h"
#include "claude/claude_sandbox.h"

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

// The Claude sandbox's HOME plus the settings file inside it.
class CliSandbox : public ClaudeSandbox {
public:
    CliSandbox() : config_env_("VELTRANE_CONFIG", config().string()) {}

    std::filesystem::path config() const { return home() / "config.toml"; }

    // A stand-in `xdg-open` that records its arguments in HOME/opened.log and ends with
    // `status`; returns the PATH entry that puts it first for a child.
    std::string install_opener(int status) const {
        const auto path = bin() / "xdg-open";
        write(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/opened.log\"\nexit " + std::to_string(status) + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return "PATH=" + bin().string() + ":" + std::getenv("PATH");
    }

    // What the opener recorded, waiting up to two seconds for a detached opener to run.
    std::string opened() const {
        const auto log = home() / "opened.log";
        for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return file_text(log);
    }

private:
    ScopedEnv config_env_;
};

}  // namespace veltrane::testing
