/*
 * Runs a program and collects its two outputs through pipes until both close or the deadline
 * passes. That single deadline, set after the start, covers the reading and the wait for the exit
 * together. A run that misses it has its process group killed and is still waited for, so a
 * started run ends with a status either way.
 */
#include "settings/timed_run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace veltrane::settings {

TimedRun run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TimedRun run;
    SpawnOptions options;
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    options.new_session = true;  // its own process group, so everything it started can be ended
    auto child = spawn(argv, options);
    if (!child) {
        run.start_error = child.error().full();
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // These three arrays share an index: 0 is standard output, 1 standard error.
    int fds[2] = {child->stdout_fd(), child->stderr_fd()};
    std::string* sinks[2] = {&run.output.out, &run.output.err};
    bool open[2] = {true, true};
    // Both pipes are drained together; reading one to its end first could hang on a program
    // blocked writing to the other.
    while (open[0] || open[1]) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd p[2];
        int idx[2];
        nfds_t n = 0;
        for (int k = 0; k < 2; ++k)
            if (open[k]) {
                p[n] = {fds[k], POLLIN, 0};
                // Maps a poll slot back to its stream: once output has closed, error sits in slot
                // 0 and idx[0] is 1.
                idx[n++] = k;
            }
        int ready = ::poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A hang-up also leads to a read, so bytes still in the pipe are collected before a
            // read of 0 closes the stream.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            if (got > 0) sinks[idx[i]]->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) open[idx[i]] = false;
        }
    }
    if (!run.timed_out) {
        // Both outputs closed: the program is ending; wait for it within what is left of the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
            run.output.status = *status;
            return run;
        }
        // Reached when the outputs closed but the program runs on. The negative pid below
        // addresses the group, whose id is the child's pid because it leads its own session.
        run.timed_out = true;
    }
    ::kill(-child->pid(), SIGKILL);
    run.output.status = child->wait();
    return run;
}

}  // namespace veltrane::settings
