/*
 * Starts further copies of the running executable and runs the reading ends of the pipes that join
 * them. The start functions go through spawn_self, which finds the executable anew at each call
 * and gives nothing when any step fails. Both protocols rest on read_lines: the delay reader turns
 * lines into a value in a mutex-guarded DelayReply that the tray polls with take, while the
 * standby listener turns them into an atomic flag and a wake call. Both readers block, so they run
 * on detached threads and share ownership of what they write to.
 */
#include "launch/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/thread.h"

namespace veltrane {

namespace {

#ifdef VELTRANE_TEST_BUILD
// One line per started child, appended whole (O_APPEND keeps lines of several processes apart).
void log_spawn(std::string_view flag, const std::optional<std::string>& path) {
    const char* log = std::getenv("VELTRANE_TEST_SPAWN_LOG");
    if (!log || !*log) return;
    std::string line(flag);
    if (path) line += " " + *path;
    line += '\n';
    // Close-on-exec keeps the log descriptor out of children that another thread may start
    // meanwhile.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)write_all_fd(fd, line);
    ::close(fd);
}
#else
void log_spawn(std::string_view, const std::optional<std::string>&) {}
#endif

}  // namespace

std::optional<std::filesystem::path> self_executable() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    // readlink writes no terminating zero, so the string below must be built from the returned
    // length.
    if (n <= 0) return std::nullopt;
    std::string path(buf, std::size_t(n));
    // A binary replaced on disk (an update) reads " (deleted)": that file can no longer be started.
    if (path.ends_with(" (deleted)")) return std::nullopt;
    return std::filesystem::path(path);
}

std::optional<Child> spawn_self(std::string_view flag, const std::optional<std::string>& path, Stdio in, Stdio out) {
    const auto exe = self_executable();
    if (!exe) return std::nullopt;
    std::vector<std::string> argv{exe->string(), std::string(flag)};
    if (path) argv.push_back(*path);
    SpawnOptions options;
    options.in = in;
    options.out = out;
    options.err = Stdio::Null;
    auto child = spawn(argv, options);
    if (!child) return std::nullopt;
    // Logged only once the start has succeeded, so a failed start leaves no line.
    log_spawn(flag, path);
    return std::move(*child);
}

void spawn_self_with_flag(std::string_view flag, const std::optional<std::string>& path) {
    (void)spawn_self(flag, path);  // the handle is dropped: no wait, reaped when it ends
}

std::optional<Child> spawn_standby_overlay() {
    return spawn_self("--standby", std::nullopt, Stdio::Pipe, Stdio::Null);
}

void kill_child(Child& child) { child.kill(); }

std::pair<std::optional<std::uint64_t>, bool> DelayReply::take() {
    // The reader stores its last delay before it sets `done`, both under this mutex. A caller that
    // gets `done` as true therefore also gets any delay still waiting, and none can follow.
    std::lock_guard lock(mutex);
    return {std::exchange(seconds, std::nullopt), done};
}

std::optional<std::uint64_t> parse_delay_reply_line(std::string_view line) {
    const auto v = parse_decimal(line);
    if (!v) return std::nullopt;
    // "0" gives 1, "45" gives 45 and "9999" gives 3600.
    if (*v == 0) return 1;
    return std::min(*v, DELAY_REPLY_MAX_SECONDS);
}

void read_lines(int fd, const std::function<bool(std::string_view)>& on_line) {
    // Holds the unfinished line between reads. If "12\n3" arrives, "12" is handed on and "3"
    // stays; a following "0\n" completes it as "30".
    std::string pending;
    char buf[8192];
    auto hand_on = [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!is_valid_utf8(line)) return false;
        return on_line(line);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            // The view points into `pending`, so it is valid only during the call; a callback that
            // keeps the text must copy it.
            if (!hand_on(std::string_view(pending).substr(start, nl - start))) return;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) (void)hand_on(pending);
}

void read_delay_child_output(std::shared_ptr<DelayReply> reply, int output_fd) {
    if (output_fd >= 0) {
        read_lines(output_fd, [&](std::string_view line) {
            // Lines that don't parse are skipped, and a later valid one replaces a delay not yet
            // taken.
            if (auto seconds = parse_delay_reply_line(line)) {
                std::lock_guard lock(reply->mutex);
                reply->seconds = *seconds;
            }
            return true;
        });
        ::close(output_fd);
    }
    // Reached without a descriptor too, so a poller waiting for `done` always sees the end.
    std::lock_guard lock(reply->mutex);
    reply->done = true;
}

std::optional<DelayChild> start_delay_window() {
    auto child = spawn_self("--delay", std::nullopt, Stdio::Null, Stdio::Pipe);
    if (!child) return std::nullopt;
    auto reply = std::make_shared<DelayReply>();
    const int out = child->take_stdout();
    // The thread holds its own reference to the reply, so the slot outlives a DelayChild dropped
    // early.
    start_detached("delay-reader", [reply, out] { read_delay_child_output(reply, out); });
    return DelayChild{std::move(*child), std::move(reply)};
}

bool is_standby_capture_line(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return trim_ws(line) == "capture";
}

void run_standby_stdin_listener(std::shared_ptr<std::atomic<bool>> capture, std::function<void()> wake) {
    read_lines(STDIN_FILENO, [&](std::string_view line) {
        if (is_standby_capture_line(line)) {
            // Set before the wake, so the woken code finds the flag already raised.
            capture->store(true);
            if (wake) wake();
        }
        return true;
    });
    // The tray has gone (or dropped us): end now, whatever the window is doing. exit() would run
    // static destructors under the main thread's feet; only the output is flushed.
    std::fflush(nullptr);
    ::_exit(0);
}

void start_standby_listener(std::shared_ptr<std::atomic<bool>> capture, std::function<void()> wake) {
    start_detached("standby-stdin", [capture = std::move(capture), wake = std::move(wake)]() mutable {
        run_standby_stdin_listener(std::move(capture), std::move(wake));
    });
}

}  // namespace veltrane
