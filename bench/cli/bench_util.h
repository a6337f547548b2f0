#pragma once
// Shared pieces of the command-line timing programs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "bench_stats.h"

namespace veltrane::bench {

// veltrane-cli beside this program.
std::string cli_path();

struct Timed {
    RunOutput run;
    double ms = 0;
    double cpu_ms = 0;  // user + system time of the process and the children it waited for
};
// Runs a program to its end and measures the wall time and the CPU time of the whole process.
Timed run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace veltrane::bench
