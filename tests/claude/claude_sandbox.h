#pragma once
// A temporary HOME whose login-shell profiles put a stand-in `claude` on PATH.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fixture/fixture_server.h"

namespace veltrane::testing {

class ClaudeSandbox {
public:
    explicit ClaudeSandbox(const std::string& shell = "/bin/sh")
        : home_env_("HOME", dir_.path().string()), shell_env_("SHELL", shell) {
        std::filesystem::create_directories(bin());
        const std::string profile = "PATH=\"$HOME/bin:$PATH\"; export PATH\n";
        for (const char* name : {".profile", ".bash_profile", ".zprofile"}) write(dir_.path() / name, profile);
    }

    std::filesystem::path home() const { return dir_.path(); }
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path log() const { return dir_.path() / "calls.log"; }

    // Installs `claude`: it records each call ("--call--" then one argument a line) and then
    // runs `body` (shell text).
    void stand_in(const std::string& body) const {
        const auto path = bin() / "claude";
        write(path, "#!/bin/sh\nprintf '%s\\n' --call-- \"$@\" >> \"$HOME/calls.log\"\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // The recorded calls, each as its argument list.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            if (line == "--call--") out.emplace_back();
            else if (!out.empty()) out.back().push_back(line);
        }
        return out;
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    TempDir dir_;
    ScopedEnv home_env_;
    ScopedEnv shell_env_;
};

}  // namespace veltrane::testing
