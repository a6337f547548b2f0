/*
 * Starts copies of the running executable for the tray and hands them over as ChildHandle objects,
 * with a failed start reported as null or nullopt. The delay window also gets a reader: a detached
 * thread runs read_delay_output on the child's output and leaves the parsed seconds in a slot
 * guarded by a mutex. The tray collects them from that shared slot through take, so neither side
 * waits for the other's process.
 */
#include "tray/model/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "base/text.h"
#include "update/update_install.h"

namespace veltrane::tray {

namespace {

inline constexpr std::uint64_t DELAY_REPLY_MAX_SECONDS = 3600;

class ProcessChild final : public ChildHandle {
public:
    explicit ProcessChild(Child child) : child_(std::move(child)) {}
    // Dropping neither waits nor kills: a process still running is reaped in the background.
    ~ProcessChild() override {
        // A last poll collects a child that has already ended; one that still has no status is
        // detached.
        if (!status_ && !child_.try_wait()) child_.detach();
    }
    pid_t pid() const override { return pid_; }
    std::optional<int> poll_exit() override {
        if (!status_) status_ = child_.try_wait();
        return status_;
    }
    bool exit_known() const override { return status_.has_value(); }
    Status write_input(std::string_view bytes) override { return child_.write_stdin(bytes); }
    void close_input() override { child_.close_stdin(); }
    void kill() override {
        if (!status_) child_.kill();
    }

private:
    Child child_;
    // Reads child_, so it has to be declared after it.
    pid_t pid_ = child_.pid();
    std::optional<int> status_;
};

std::optional<Child> start_self(const char* flag, Stdio in, Stdio out) {
    auto exe = running_executable_path();
    if (!exe) return std::nullopt;
    SpawnOptions o;
    o.in = in;
    o.out = out;
    o.err = Stdio::Inherit;
    auto child = spawn({exe->string(), flag}, o);
    if (!child) return std::nullopt;
    return std::move(*child);
}

}  // namespace

// Accepts decimal digits with one optional plus sign, which from_chars alone would refuse. "+5"
// gives 5, "0" is raised to 1 and "7200" is cut to 3600, while "5s", "-5", an empty line and a
// number too large for 64 bits give nullopt.
std::optional<std::uint64_t> parse_delay_line(std::string_view line) {
    std::string_view t = trim_ws(line);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    if (v == 0) return 1;
    return std::min(v, DELAY_REPLY_MAX_SECONDS);
}

// Owns fd and closes it at the end. A negative fd skips the reading but still sets done, so the
// tray is not left waiting for an answer. A number that arrives before the last one was taken
// overwrites it.
void read_delay_output(std::shared_ptr<DelayReplySlot> slot, int fd) {
    std::string pending;
    char buf[8192];
    bool stop = fd < 0;
    while (!stop) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before data arrives; that is not the end of the output.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        // One read may bring several lines or part of one; whatever follows the last line feed
        // stays in pending for the next read.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!is_valid_utf8(line)) {
                stop = true;
                break;
            }
            if (auto v = parse_delay_line(line)) {
                std::lock_guard lock(slot->mutex);
                slot->seconds = *v;
            }
        }
    }
    // A last line without its line feed.
    if (!stop && !pending.empty() && is_valid_utf8(pending)) {
        if (auto v = parse_delay_line(pending)) {
            std::lock_guard lock(slot->mutex);
            slot->seconds = *v;
        }
    }
    if (fd >= 0) ::close(fd);
    std::lock_guard lock(slot->mutex);
    slot->done = true;
}

TrayLauncher default_tray_launcher() {
    TrayLauncher l;
    l.spawn_standby = []() -> std::unique_ptr<ChildHandle> {
        auto c = start_self("--standby", Stdio::Pipe, Stdio::Inherit);
        if (!c) return nullptr;
        return std::make_unique<ProcessChild>(std::move(*c));
    };
    l.spawn_settings = []() -> std::unique_ptr<ChildHandle> {
        auto c = start_self("--settings", Stdio::Inherit, Stdio::Inherit);
        if (!c) return nullptr;
        return std::make_unique<ProcessChild>(std::move(*c));
    };
    l.spawn_delay = []() -> std::optional<DelayChild> {
        auto c = start_self("--delay", Stdio::Inherit, Stdio::Pipe);
        if (!c) return std::nullopt;
        // The reader owns the output's descriptor from here on.
        const int fd = ::fcntl(c->stdout_fd(), F_DUPFD_CLOEXEC, 0);
        auto slot = std::make_shared<DelayReplySlot>();
        // The thread reads from a duplicate, so it does not depend on the descriptor that moves
        // away with the Child below.
        std::thread(read_delay_output, slot, fd).detach();
        DelayChild d;
        d.child = std::make_unique<ProcessChild>(std::move(*c));
        d.take = [slot] { return slot->take(); };
        return d;
    };
    l.spawn_unkept = [](const std::string& flag) {
        auto exe = running_executable_path();
        if (!exe) return;
        SpawnOptions o;
        o.in = o.out = Stdio::Inherit;
        (void)spawn_detached({exe->string(), flag}, o);
    };
    return l;
}

UpdateSystem tray_update_system() {
    UpdateSystem system;
#ifdef VELTRANE_TEST_BUILD
    if (const char* log = std::getenv("VELTRANE_TEST_RELAUNCH_LOG"); log && *log) {
        // The path is copied into the lambda because the text getenv returns can change with the
        // environment.
        system.relaunch = [path = std::string(log)](const fs::path& app, bool reopen) {
            std::ofstream(path, std::ios::app) << app.string() << (reopen ? " reopen\n" : "\n");
        };
    }
#endif
    return system;
}

}  // namespace veltrane::tray
