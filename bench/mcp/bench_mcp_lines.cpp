// Timing of the request-line loop alone, in process, over input held in a temporary file:
// many blank lines, many small requests, and one very long line. Then the memory that
// veltrane-mcp needs at its peak for one very long line (valid, or a string that never ends),
// for the built program and for every other one named after --mcp (an older build, to compare
// in the same run).
// Usage: build/bin/bench_mcp_lines [iterations] [--mcp PATH]...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcp/server.h"

using Clock = std::chrono::steady_clock;

namespace {

// The input goes to an unlinked temporary file, rewound after writing, so the data lives only
// until fd is closed.
double serve_ms(const std::string& input) {
    char path[] = "/tmp/veltrane-bench-lines-XXXXXX";
    // mkstemp replaces the X's in place, so path must be a writable array.
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::exit(1);
    ::lseek(fd, 0, SEEK_SET);
    ::unlink(path);
    int sink = ::open("/dev/null", O_WRONLY);
    veltrane::mcp::McpSession session;
    // The clock starts once the file, the sink and the session exist, so their setup is not timed.
    const auto start = Clock::now();
    veltrane::mcp::serve(session, fd, sink, sink);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    ::close(sink);
    return ms;
}

void report(const char* name, const std::string& input, int iterations) {
    std::vector<double> ms;
    for (int i = 0; i < iterations; ++i) ms.push_back(serve_ms(input));
    std::sort(ms.begin(), ms.end());
    // The sorted list puts the minimum in front; 5 runs take index 2, and 4 runs also take index
    // 2, the upper middle value.
    std::printf("%-36s median %8.1f ms   min %8.1f ms   (%d runs)\n", name, ms[ms.size() / 2], ms.front(), iterations);
}

// A file of `head`, `fill` bytes of 'a' and `tail`, written in pieces (the bench itself never holds it).
std::string input_file(const std::string& head, std::size_t fill, const std::string& tail) {
    char path[] = "/tmp/veltrane-bench-line-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::exit(1);
    const std::string chunk(1 << 20, 'a');
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (std::size_t left = fill; ok && left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        left -= n;
    }
    ok = ok && ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    ::close(fd);
    if (!ok) std::exit(1);
    return path;
}

// The peak resident size of the program serving the file on its standard input, in MB.
double peak_mb(const std::string& program, const std::string& input) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report_memory(const std::vector<std::string>& programs) {
    struct Case {
        const char* name;
        std::size_t line_mb;
        std::string file;
    };
    const std::string ping_head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")";
    std::vector<Case> cases{
        {"no input", 0, input_file("", 0, "")},
        {"valid 100 MB request line", 100, input_file(ping_head, std::size_t(100) << 20, "\"}\n")},
        {"valid 300 MB request line", 300, input_file(ping_head, std::size_t(300) << 20, "\"}\n")},
        {"300 MB string that never ends", 300, input_file(R"({"id":1,"x":")", std::size_t(300) << 20, "\n")},
    };
    for (const auto& program : programs) {
        std::printf("peak memory of %s\n", program.c_str());
        for (const auto& c : cases) {
            const double mb = peak_mb(program, c.file);
            if (c.line_mb == 0) std::printf("  %-34s %8.1f MB\n", c.name, mb);
            else std::printf("  %-34s %8.1f MB   (%.2f x the line)\n", c.name, mb, mb / double(c.line_mb));
        }
    }
    for (const auto& c : cases) ::unlink(c.file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs{VELTRANE_BINARY_DIR "/bin/veltrane-mcp"};
    int iterations = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--mcp" && i + 1 < argc) programs.push_back(argv[++i]);
        else iterations = std::max(1, std::atoi(argv[i]));
    }
    report("4M blank lines", std::string(4'000'000, '\n'), iterations);
    std::string pings;
    for (int i = 0; i < 200'000; ++i) pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
    report("200k ping requests", pings, iterations);
    report("one 32 MB request line",
           R"({"id":1,"method":"ping","params":")" + std::string(32 << 20, 'a') + "\"}\n", iterations);
    report_memory(programs);
    return 0;
}
