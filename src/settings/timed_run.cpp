#include "settings/timed_run.h"

#include <signal.h>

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
    run.timed_out = !exchange_with_child(*child, {}, run.output, deadline);
    if (!run.timed_out) {
        // Both outputs closed: the program is ending; wait for it within what is left of the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
            run.output.status = *status;
            return run;
        }
        run.timed_out = true;
    }
    ::kill(-child->pid(), SIGKILL);
    run.output.status = child->wait();
    return run;
}

}  // namespace veltrane::settings
