// A stand-in program for the tray's end-to-end tests: with no flag it is the real tray; started by
// the tray with a flag it records that in TRAY_HARNESS_LOG and plays the child's part:
//   --standby   reads lines; "capture" is recorded, and it serves that capture until the file
//               TRAY_HARNESS_RELEASE exists, then exits; the end of its input ends it (status 0)
//   --settings  stays until it is killed
//   --delay     prints TRAY_HARNESS_DELAY (when set) as its answer and exits
//   --http-request  sends the tray's request, as the program does
//   others      exit at once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "app/windows.h"
#include "base/text.h"
#include "net/http_helper.h"

namespace {

void record(const std::string& what) {
    const char* path = std::getenv("TRAY_HARNESS_LOG");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = fmt::format("{} {}\n", what, ::getpid());
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string flag = argc > 1 ? argv[1] : "";
    if (flag.empty()) {
        auto ran = veltrane::run_tray_app();
        if (!ran) {
            std::cerr << "couldn't start the tray icon: " << ran.error().full() << "\n";
            return 1;
        }
        return 0;
    }
    record(flag);
    if (flag == veltrane::HTTP_HELPER_FLAG) return veltrane::serve_http_helper(STDIN_FILENO, STDOUT_FILENO);
    if (flag == "--standby") {
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (veltrane::trim_ws(line) != "capture") continue;
            record("capture");
            const char* release = std::getenv("TRAY_HARNESS_RELEASE");
            while (release && *release && ::access(release, F_OK) != 0) ::usleep(10000);
            record("served");
            return 0;
        }
        record("standby-end");
        return 0;
    }
    if (flag == "--settings") {
        for (;;) ::pause();
    }
    if (flag == "--delay") {
        if (const char* d = std::getenv("TRAY_HARNESS_DELAY")) std::cout << d << "\n" << std::flush;
        return 0;
    }
    return 0;
}
