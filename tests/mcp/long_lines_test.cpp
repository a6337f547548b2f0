// Request lines of any length: a long one costs about twice its size at the server's peak, and one
// too large for the memory there is gets the bad-JSON line, after which serving goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

#include "fixture/fixture_server.h"
#include "fixture/peak_memory.h"
#include "mcp/mcp_harness.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

// A file of `head`, `fill` bytes of 'a', `tail`.
std::filesystem::path write_input(const std::filesystem::path& dir, const std::string& head, std::size_t fill,
                                  const std::string& tail) {
    const auto path = dir / "input";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string chunk(1 << 20, 'a');
    EXPECT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
    for (std::size_t left = fill; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        EXPECT_EQ(::write(fd, chunk.data(), n), ssize_t(n));
        left -= n;
    }
    EXPECT_EQ(::write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
    ::close(fd);
    return path;
}

struct Served {
    int status = -1;
    std::string out, err;
    std::uint64_t peak_bytes = 0;
};

// Runs veltrane-mcp on the file, with an address-space limit when `limit_mb` is set.
Served serve_file(const McpHarness& h, const std::filesystem::path& input, std::size_t limit_mb = 0) {
    const auto out = h.home() / "out", err = h.home() / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("HOME", h.home().c_str(), 1);
        if (limit_mb) {
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer reserves far more address space than any limit: it refuses large
            // blocks itself instead.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = (asan ? std::string(asan) + ":" : "") +
                                        "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(limit_mb);
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#else
            rlimit limit{rlim_t(limit_mb) << 20, rlim_t(limit_mb) << 20};
            ::setrlimit(RLIMIT_AS, &limit);
#endif
        }
        ::execl(VELTRANE_BINARY_DIR "/bin/veltrane-mcp", "veltrane-mcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Served s;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s.out = read_file_capped(out, 1 << 20).value_or("");
    // Without the sanitizer's own warnings (it says so when it refuses a block).
    for (const std::string all = read_file_capped(err, 1 << 20).value_or(""); std::string_view line : split_lines(all))
        if (!line.starts_with("==")) s.err.append(line).push_back('\n');
    s.peak_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return s;
}

TEST(LongLines, AValidLongLineCostsAboutTwiceItsSize) {
    if (!PEAKS_ARE_MEANINGFUL) GTEST_SKIP() << "peaks mean nothing under the sanitizer";
    McpHarness h;
    constexpr std::size_t kLine = std::size_t(96) << 20;
    const Served base = serve_file(h, write_input(h.home(), kPing, 0, "\n"));
    const Served s = serve_file(h, write_input(h.home(), R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")",
                                               kLine, "\"}\n" + kPing + "\n"));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n" R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
    const double times = double(s.peak_bytes - base.peak_bytes) / double(kLine);
    EXPECT_LT(times, 2.3) << "peak " << (s.peak_bytes >> 20) << " MB for a line of " << (kLine >> 20) << " MB";
}

TEST(LongLines, ALineTooLargeForMemoryIsBadJsonAndServingGoesOn) {
    McpHarness h;
    // Larger than the memory the server may take, valid JSON all the same; then a ping.
    const auto input = write_input(h.home(), R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")",
                                   std::size_t(384) << 20, "\"}\n" + kPing + "\n");
    const Served s = serve_file(h, input, 256);
    EXPECT_EQ(s.status, 0) << s.err.substr(0, 400);
    EXPECT_EQ(s.out, R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
    EXPECT_TRUE(s.err.starts_with("veltrane-mcp: bad JSON: parse error at line 1, column ")) << s.err.substr(0, 400);
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err.substr(0, 400);
}

}  // namespace
