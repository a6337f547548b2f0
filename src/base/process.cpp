/*
 * Starts programs with posix_spawnp, moves data through pipes and collects exit codes. spawn
 * prepares pipes, environment and signal state, then hands the pid and our pipe ends to a Child,
 * which owns them from then on. run_capture and run_with_time_limit pass that Child to
 * exchange_with_child, which pumps the pipes, and reap it afterwards; the order matters because a
 * child blocked on a full pipe does not end. An exit status can be fetched from the kernel once,
 * so Child caches it in status_. A closed descriptor is held as -1, which makes repeated closing
 * harmless.
 */
#include "base/process.h"
#include "base/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace veltrane {

namespace {

// Folds waitpid's status into one int as shells do: exit(3) gives 3, death by SIGKILL (9) gives
// 128 + 9 = 137. A program that itself exits with 137 looks the same.
int decode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Entries in o.env win by name: with PATH=/x there, the inherited PATH is skipped and PATH=/x is
// appended. unset_env filters inherited entries only, so a name in both lists still reaches the
// child with the value from o.env.
std::vector<std::string> build_env(const SpawnOptions& o) {
    std::vector<std::string> out;
    auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto name = name_of(kv);
        bool drop = false;
        for (auto& u : o.unset_env)
            if (name == u) drop = true;
        for (auto& a : o.env)
            if (name == name_of(a)) drop = true;
        if (!drop) out.emplace_back(kv);
    }
    for (auto& a : o.env) out.push_back(a);
    return out;
}

}  // namespace

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // Lets go of the current child before its fields are overwritten, or its descriptors would
        // leak and nobody would reap it. The move constructor also comes through here, with
        // members still at their defaults, so detach then has nothing to do.
        detach();
        pid_ = o.pid_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        status_ = o.status_;
        // The source must forget what it held, or its destructor would close descriptors and reap
        // a pid that now belong to this object.
        o.pid_ = -1;
        o.in_ = o.out_ = o.err_ = -1;
        o.status_.reset();
    }
    return *this;
}

Child::~Child() { detach(); }

void Child::close_fds() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

Status Child::write_stdin(std::string_view bytes) {
    if (in_ < 0) return fail("the child's standard input is closed");
    while (!bytes.empty()) {
        // MSG_NOSIGNAL only works on sockets; block SIGPIPE around the write instead.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        // Saved at once, because the signal calls below may change errno.
        int err = errno;
        if (n < 0 && err == EPIPE) {
            // Consume the pending SIGPIPE so it does not fire when unblocked.
            timespec zero{0, 0};
            sigtimedwait(&block, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (n < 0) {
            if (err == EINTR) continue;
            return fail(Error("couldn't write to the child process").caused_by(os_error_text(err)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<int> Child::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    // waitpid returns 0 while the child runs; that matches neither branch and leaves status_
    // empty.
    if (r == pid_) status_ = decode_status(st);
    else if (r < 0 && errno == ECHILD) status_ = -1;  // no such child: nothing is left to wait for
    return status_;
}

// Blocks until the child ends; later calls return the cached status. Nothing is drained here, so
// piped output has to be read first if it could fill the pipe. Without a child the result is -1.
int Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) {
            status_ = decode_status(st);
            break;
        }
        if (r < 0 && errno != EINTR) {
            status_ = -1;
            break;
        }
    }
    return *status_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The status is checked before the clock, so even a zero timeout makes one check.
        if (auto s = try_wait()) return s;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Child::kill() {
    // try_wait goes first so that no signal is sent to a pid already reaped, which the system may
    // have given to another process. An ended child that is not yet reaped keeps its pid reserved.
    if (pid_ > 0 && !try_wait()) ::kill(pid_, SIGKILL);
}

void Child::detach() {
    close_fds();
    // A child that has already ended is reaped right here by try_wait, with no thread needed. The
    // lambda copies the pid because this object may be gone before the child ends.
    if (pid_ > 0 && !status_ && !try_wait()) {
        const pid_t pid = pid_;
        // No thread to spare: the child stays a zombie until this process ends.
        (void)try_start_detached("reaper", [pid] {
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        });
    }
    pid_ = -1;
    status_.reset();
}

Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& o) {
    if (argv.empty() || argv[0].empty()) return fail("no program to start");
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // Close-on-exec keeps these ends out of other programs this process starts; a stray copy of a
    // write end would hold back end of file. The dup2 copies at 0, 1 and 2 do not carry the flag.
    if ((o.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (o.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        int e = errno;
        cleanup();
        return fail(Error("couldn't create a pipe").caused_by(os_error_text(e)));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto setup = [&](Stdio mode, int target, int pipe_end) {
        if (mode == Stdio::Null)
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (mode == Stdio::Pipe)
            posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    };
    setup(o.in, 0, in_pipe[0]);
    setup(o.out, 1, out_pipe[1]);
    setup(o.err, 2, err_pipe[1]);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked signals and ignored dispositions survive exec, so the child is given an empty mask
    // and default SIGPIPE and SIGCHLD, even after ignore_sigpipe has run here.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all_default;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&all_default);
    sigaddset(&all_default, SIGPIPE);
    sigaddset(&all_default, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &all_default);

    // Both pointer arrays need a closing null and point into argv and env_store, which must stay
    // alive and unchanged until posix_spawnp returns.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store = build_env(o);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies now. If we kept the write ends of its outputs open, our reads
    // would never meet end of file. close_fd leaves -1 behind, so cleanup skips these on failure.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        cleanup();
        return fail(Error(fmt::format("couldn't start {}", argv[0])).caused_by(os_error_text(rc)));
    }
    Child c;
    c.pid_ = pid;
    c.in_ = in_pipe[1];
    c.out_ = out_pipe[0];
    c.err_ = err_pipe[0];
    return c;
}

// A read error other than EINTR ends the loop just as end of file does, and the text gathered so
// far is returned. The descriptor stays open for the caller to close.
std::string read_all_fd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return out;
}

namespace {

// Feeds `input` to the standard input of a child started with pipes (then closes it) and collects
// its standard output and error until both end; true then. With a deadline, false as soon as it
// passes first. The child is neither waited for nor stopped.
bool exchange_with_child(Child& child, std::string_view input, RunOutput& out,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    // Feed input and drain both outputs together so no pipe fills up.
    int in = child.stdin_fd();
    // With no input, closing at once shows the child end of file. Otherwise the descriptor is made
    // non-blocking: poll promises room for some bytes, and a blocking write of a large input could
    // stall while the child waits for us to read its output.
    if (input.empty()) {
        child.close_stdin();
        in = -1;
    } else if (in >= 0) {
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    }
    int fds[2] = {child.stdout_fd(), child.stderr_fd()};
    std::string* sinks[2] = {&out.out, &out.err};
    bool open[2] = {fds[0] >= 0, fds[1] >= 0};
    bool in_time = true;
    std::size_t written = 0;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // Only the outputs keep the loop going; input still unsent when both have ended is dropped.
    while (open[0] || open[1]) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                in_time = false;
                break;
            }
            // Waits at most a second per round, which also keeps the value within int. With 2500
            // ms left, poll gets 1000 and the next round works out the rest afresh.
            timeout = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        pollfd p[3];
        int n = 0;
        // Maps poll slots back to streams: 0 and 1 are the outputs, 2 is the input. With standard
        // output finished, p holds error and input, and idx is {1, 2}.
        int idx[3];
        for (int k = 0; k < 2; ++k)
            if (open[k]) {
                p[n] = {fds[k], POLLIN, 0};
                idx[n++] = k;
            }
        if (in >= 0) {
            p[n] = {in, POLLOUT, 0};
            idx[n++] = 2;
        }
        if (::poll(p, static_cast<nfds_t>(n), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (idx[k] == 2) {
                ssize_t w = ::write(in, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A child that stops reading is no failure: the input is marked as fully sent, so
                // the pipe gets closed while the outputs are still collected.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written >= input.size()) {
                    child.close_stdin();
                    in = -1;
                }
            } else {
                char buf[65536];
                ssize_t m = ::read(p[k].fd, buf, sizeof buf);
                if (m > 0) sinks[idx[k]]->append(buf, static_cast<std::size_t>(m));
                else if (m == 0 || (errno != EINTR && errno != EAGAIN)) open[idx[k]] = false;
            }
        }
    }
    // Takes away a SIGPIPE left pending by a failed write, since restoring the mask would deliver
    // it.
    timespec zero{0, 0};
    sigtimedwait(&block, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    child.close_stdin();
    return in_time;
}

}  // namespace

Result<RunOutput> run_capture(const std::vector<std::string>& argv, std::string_view input,
                              const SpawnOptions& options) {
    SpawnOptions o = options;
    // The caller's stream choices are overridden, because the exchange needs all three pipes;
    // environment, folder and session settings are kept.
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = spawn(argv, o);
    if (!child) return std::unexpected(child.error());
    RunOutput r;
    exchange_with_child(*child, input, r);
    r.status = child->wait();
    return r;
}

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
    run.timed_out = !exchange_with_child(*child, {}, run.output, deadline);
    if (!run.timed_out) {
        // Both outputs closed: the program is ending; wait for it within what is left of the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
            run.output.status = *status;
            return run;
        }
        // The child leads its own session, so its pid is also its process group id and the
        // negative pid below reaches the whole group. It has not been reaped yet, so that id
        // cannot have been reused.
        run.timed_out = true;
    }
    ::kill(-child->pid(), SIGKILL);
    run.output.status = child->wait();
    return run;
}

Status spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
    auto child = spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    child->detach();
    return {};
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace veltrane
