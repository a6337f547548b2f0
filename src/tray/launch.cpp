/*
 * Builds the launcher for the tray's child windows and sends this process's HTTP requests through
 * helper processes. A window start yields an optional Child that handle turns into a ChildHandle,
 * so a failed start reaches the caller as null. ProcessChild records the exit status once it is
 * known, and its later calls go by that record.
 */
#include "tray/launch.h"

#include "launch/launch.h"
#include "base/process.h"
#include "net/http_helper.h"

namespace veltrane::tray {

namespace {

class ProcessChild final : public ChildHandle {
public:
    explicit ProcessChild(Child child) : child_(std::move(child)) {}
    // Dropping the Child neither waits nor kills: a process still running is reaped in the
    // background once it ends.
    pid_t pid() const override { return pid_; }
    std::optional<int> poll_exit() override {
        if (!status_) status_ = child_.try_wait();
        return status_;
    }
    bool exit_known() const override { return status_.has_value(); }
    Status write_input(std::string_view bytes) override { return child_.write_stdin(bytes); }
    void close_input() override { child_.close_stdin(); }
    void kill() override {
        // With a status in hand the process is over, and the system may have given its id to
        // another one.
        if (!status_) kill_child(child_);
    }

private:
    Child child_;
    // Initialised from child_, so child_ must stay declared above it.
    pid_t pid_ = child_.pid();
    std::optional<int> status_;
};

std::unique_ptr<ChildHandle> handle(std::optional<Child> c) {
    if (!c) return nullptr;
    return std::make_unique<ProcessChild>(std::move(*c));
}

}  // namespace

TrayLauncher default_tray_launcher() {
    TrayLauncher l;
    l.spawn_standby = [] { return handle(spawn_standby_overlay()); };
    l.spawn_settings = [] { return handle(spawn_self("--settings")); };
    l.spawn_history = [] { return handle(spawn_self("--history")); };
    l.spawn_delay = []() -> std::optional<DelayChild> {
        auto d = start_delay_window();
        if (!d) return std::nullopt;
        DelayChild out;
        out.child = handle(std::move(d->child));
        // The lambda holds its own copy of reply because d is gone when take runs.
        out.take = [reply = d->reply] {
            auto [seconds, done] = reply->take();
            return DelayTake{seconds, done};
        };
        return out;
    };
    l.spawn_unkept = [](const std::string& flag) { spawn_self_with_flag(flag); };
    return l;
}

void send_requests_through_helpers() {
    set_http_transport([](const HttpRequest& request) {
        return http_send_through_helper(request, spawn_self(HTTP_HELPER_FLAG, std::nullopt, Stdio::Pipe, Stdio::Pipe));
    });
}

}  // namespace veltrane::tray
