/*
 * Runs a program to its end through run_capture and measures it from outside: wall time from a
 * steady clock, CPU time as the difference of two RUSAGE_CHILDREN readings. That counter takes in
 * a child only once it has been waited for, so another child reaped meanwhile would be added in.
 */
#include "bench_util.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <sys/resource.h>


namespace veltrane::bench {

std::string cli_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path() / "veltrane-cli").string();
}

Timed run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    SpawnOptions o;
    o.env = env;
    const auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_CHILDREN, &u);
        // Both parts come out in milliseconds: 1 s and 250000 µs give 1000 + 250 = 1250.
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    auto run = run_capture(argv, {}, o);
    const auto t1 = std::chrono::steady_clock::now();
    Timed t;
    t.cpu_ms = cpu() - c0;
    // A failed run_capture becomes status -1 with the error text in err, so callers need only test
    // the status.
    t.run = run ? *run : RunOutput{-1, "", run.error().full()};
    t.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return t;
}

}  // namespace veltrane::bench
