// Timing of the request-line loop alone, in process, over input held in a temporary file:
// many blank lines, many small requests, and one very long line.
// Usage: build/bin/bench_mcp_lines [iterations]
#include <fcntl.h>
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

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, raised to 1, so report never indexes an empty list.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    report("4M blank lines", std::string(4'000'000, '\n'), iterations);
    std::string pings;
    for (int i = 0; i < 200'000; ++i) pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
    report("200k ping requests", pings, iterations);
    // 32 << 20 is 33,554,432 letters before the only newline.
    report("one 32 MB request line",
           R"({"id":1,"method":"ping","params":")" + std::string(32 << 20, 'a') + "\"}\n", iterations);
    return 0;
}
