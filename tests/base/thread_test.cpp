#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "base/thread.h"

namespace veltrane {
namespace {

std::string own_name() {
    char name[64] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A crash report names the thread that failed: the name given when it was started, cut to what
// the kernel keeps (15 bytes), never inside a character.
TEST(Threads, CrashReportsNameTheThreadAsStarted) {
    struct Case {
        std::string given, kept;
    } cases[] = {
        {"clipboard", "clipboard"},
        {"fifteen-bytes-x", "fifteen-bytes-x"},
        {"sixteen-bytes-xy", "sixteen-bytes-x"},
        {"fourteen-bytes\xc3\xa9", "fourteen-bytes"},  // "é" would be cut in two
    };
    for (const auto& c : cases) {
        std::string seen, report;
        start_thread(c.given, [&] {
            seen = own_name();
            report = panic_description("it failed", std::source_location::current());
        }).join();
        EXPECT_EQ(seen, c.kept) << c.given;
        EXPECT_TRUE(report.starts_with("thread '" + c.kept + "' panicked at ")) << report;
    }
    std::string detached_name;
    std::atomic<bool> done{false};
    start_detached("detached", [&] {
        detached_name = own_name();
        done = true;
    });
    while (!done) std::this_thread::yield();
    EXPECT_EQ(detached_name, "detached");
}

#ifndef __SANITIZE_ADDRESS__
// A thread that cannot be started (here: no address space left for its stack) is reported, not
// thrown; start_thread turns it into the panic "failed to spawn thread".
TEST(Threads, AFailureToStartIsReportedNotThrown) {
    for (const bool panics : {false, true}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Room for a few small allocations, none for a thread's stack (8 MiB).
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            if (pages <= 0) ::_exit(4);
            const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(2) << 20);
            const rlimit limit{room, room};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(5);
            if (!panics) {
                auto thread = try_start_thread("refused", [] {});
                ::_exit(!thread && thread.error().message().starts_with("couldn't start the thread 'refused'") ? 7 : 1);
            }
            set_panic_hook([](std::string_view description) {
                ::_exit(description.ends_with("\nfailed to spawn thread") ? 8 : 2);
            });
            start_detached("refused", [] {});
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), panics ? 8 : 7);
    }
}
#endif

}  // namespace
}  // namespace veltrane
