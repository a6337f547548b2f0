#pragma once
// Starting programs with an argument vector (never through a shell).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace veltrane {

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Inherit;
    // Extra "NAME=value" entries added to (or replacing those of) the current environment.
    std::vector<std::string> env;
    // Names removed from the environment of the child.
    std::vector<std::string> unset_env;
    // Working folder of the child; empty keeps ours.
    std::string cwd;
    // Start the child in a session of its own (it survives our process group being signalled).
    bool new_session = false;
};

// A started child. Dropping the handle (or assigning over it) closes the pipe ends it still holds
// and neither waits for the process nor stops it: a child still running is reaped in the
// background when it ends, so none stays a zombie. A child that is no longer ours to wait for
// (ECHILD) counts as ended, with status -1.
class Child {
public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }

    void close_stdin();
    // Hands the reading end of the child's standard output over to the caller (-1 when not piped).
    int take_stdout() { return std::exchange(out_, -1); }
    // Writes all bytes to the child's standard input; a reader that has gone gives an error
    // (never SIGPIPE).
    Status write_stdin(std::string_view bytes);

    // Exit status (or 128 + signal) once the child has ended; nullopt while it runs.
    std::optional<int> try_wait();
    int wait();
    // Waits at most `timeout`; nullopt when the child is still running.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Sends SIGKILL; silent when the child has already ended.
    void kill();
    // What dropping does, now: closes the pipes and leaves the child to the background reaper.
    void detach();

private:
    friend Result<Child> spawn(const std::vector<std::string>&, const SpawnOptions&);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<int> status_;
    void close_fds();
};

// Starts argv[0] (looked up on PATH when it has no slash). Fails when the program cannot be
// started (not found, not executable), with the system's reason.
Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct RunOutput {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs to completion, feeding `input` to standard input and collecting both outputs.
Result<RunOutput> run_capture(const std::vector<std::string>& argv, std::string_view input = {},
                              const SpawnOptions& options = {});

// What a run with a time limit gave.
struct TimedRun {
    bool started = false;    // false: the program could not be started (`start_error` says why)
    bool timed_out = false;  // the limit passed; the process group was killed
    RunOutput output;        // status, standard output and standard error
    std::string start_error;
};

// Runs a helper program that may hang (a gsettings without its daemon, a claude waiting for
// input): starts argv (PATH lookup) in a session of its own with empty standard input, collects
// both outputs, and kills its whole process group when `limit` passes first.
TimedRun run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts a program we do not wait for; it is reaped in the background (no zombies). Standard
// streams go to the null device unless options say otherwise.
Status spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Turns off SIGPIPE for the whole process; writes to a closed pipe then fail with EPIPE.
void ignore_sigpipe();

// Reads everything from a file descriptor until end of file.
std::string read_all_fd(int fd);

}  // namespace veltrane
