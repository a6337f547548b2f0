// Whole-process start-up of the command-line tool and the MCP server, median of N runs each:
//   - an empty program (/bin/true), for the floor;
//   - `veltrane-cli` printing its usage error: wall time and peak resident size;
//   - `veltrane-mcp` from exec to its reply to "initialize" (and its peak size once ended).
// Usage: bench_startup [runs]      (the programs beside this one; no X server needed)
// The capture against scrot is bench_cli_capture, run under an X server of each size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace {

using veltrane::bench::median;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

fs::path beside(const char* name) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

struct Sample {
    double ms = 0;
    double rss_mb = 0;
};

// Runs the program to its end with its output on /dev/null; wall time and peak resident size.
Sample run_to_end(const std::vector<std::string>& argv, const std::string& home) {
    const auto t0 = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        ::setenv("HOME", home.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    s.rss_mb = ru.ru_maxrss / 1024.0;
    return s;
}

// Starts the MCP server, sends "initialize" and times the first reply line.
Sample mcp_initialize(const std::string& server, const std::string& home) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const auto t0 = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0), ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(in[1]), ::close(out[0]);
        ::setenv("HOME", home.c_str(), 1);
        ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]), ::close(out[1]);
    const char request[] =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
        "\n";
    (void)!::write(in[1], request, sizeof request - 1);
    Sample s;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        if (std::memchr(buf, '\n', std::size_t(n))) {
            s.ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
            break;
        }
    }
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    s.rss_mb = ru.ru_maxrss / 1024.0;
    return s;
}

template <class F>
void report(const char* what, int runs, F&& once) {
    std::vector<double> ms, rss;
    once();  // warm the page cache
    for (int i = 0; i < runs; ++i) {
        const Sample s = once();
        ms.push_back(s.ms);
        rss.push_back(s.rss_mb);
    }
    std::printf("%-40s %8.2f ms %8.1f MB\n", what, median(ms), median(rss));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char home_template[] = "/tmp/veltrane-bench-XXXXXX";
    const char* home = ::mkdtemp(home_template);
    if (!home) return 1;
    const std::string cli = beside("veltrane-cli").string(), mcp = beside("veltrane-mcp").string();
    std::printf("median of %d runs                          wall      peak resident\n", runs);
    report("empty program (/bin/true)", runs, [&] { return run_to_end({"/bin/true"}, home); });
    report("veltrane-cli usage error", runs, [&] { return run_to_end({cli}, home); });
    report("veltrane-mcp exec -> initialize reply", runs, [&] { return mcp_initialize(mcp, home); });
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
