#pragma once
// Running a helper program with a time limit: a program that hangs (a gsettings without its
// daemon, a claude waiting for input) is ended with its whole process group.
#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace veltrane::settings {

struct TimedRun {
    bool started = false;    // false: the program could not be started (`start_error` says why)
    bool timed_out = false;  // the limit passed; the process group was killed
    RunOutput output;        // status, standard output and standard error
    std::string start_error;
};

// Starts argv (PATH lookup) in a session of its own with empty standard input, collects both
// outputs, and kills the process group when `limit` passes first.
TimedRun run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace veltrane::settings
