#pragma once
// Starting copies of this program and the two pipe protocols between the tray and its children.
//
// Every child runs the running process's own executable, by its resolved path (so its process
// name is "veltrane"), with the flag as its first argument and an optional path as its second.
// Standard streams that are not piped are the null device, never closed. A dropped child handle
// neither waits for nor stops its process; every child is reaped (base/process.h).
//
// Standby protocol (tray → a `--standby` overlay's standard input): STANDBY_CAPTURE_LINE asks for
// one capture. The overlay runs `start_standby_listener`; the end of its input ends the overlay
// process.
// Delay protocol (a `--delay` window's standard output → the tray): the seconds in decimal and
// "\n", or nothing when the user cancels; the tray reads it with `read_delay_child_output`.
//
// Test builds: when VELTRANE_TEST_SPAWN_LOG names a file, every child started appends one line to
// it: the child's arguments after the executable, joined by one blank ("--pin /tmp/a.png").
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/process.h"

namespace veltrane {

// The running executable, resolved (readlink of /proc/self/exe); nothing when it cannot be read.
std::optional<std::filesystem::path> self_executable();

// Starts the executable with `flag` and, when given, `path`, with the given streams piped (the
// others on the null device). Nothing when the executable cannot be found or the start fails.
std::optional<Child> spawn_self(std::string_view flag, const std::optional<std::string>& path = std::nullopt,
                                Stdio in = Stdio::Null, Stdio out = Stdio::Null);

// Starts a copy with the flag (and path) that nobody waits for; failures are silent.
void spawn_self_with_flag(std::string_view flag, const std::optional<std::string>& path = std::nullopt);

// What the tray writes to ask the standby overlay for its capture.
inline constexpr std::string_view STANDBY_CAPTURE_LINE = "capture\n";

// Starts `--standby` with its standard input piped; nothing when the start fails.
std::optional<Child> spawn_standby_overlay();

// SIGKILL unless the child's exit status is already known; failures are ignored; does not wait.
void kill_child(Child& child);

// The slot in which a delay window's reader leaves its result for the tray.
struct DelayReply {
    // Takes `seconds` (leaving it empty) and reads `done`, in one locked step.
    std::pair<std::optional<std::uint64_t>, bool> take();

    std::mutex mutex;
    std::optional<std::uint64_t> seconds;  // the last delay read and not yet taken
    bool done = false;                     // the window's output has ended
};

inline constexpr std::uint64_t DELAY_REPLY_MAX_SECONDS = 3600;

// The delay a reply line gives: the line trimmed, decimal digits with one optional "+", within 64
// bits; 0 becomes 1 and anything above DELAY_REPLY_MAX_SECONDS becomes it. Nothing otherwise.
std::optional<std::uint64_t> parse_delay_reply_line(std::string_view line);

// Reads the delay window's output (a descriptor it closes at the end; -1 for none) line by line
// into `reply`, then sets `done`. Blocks until the output ends: run it on its own thread.
void read_delay_child_output(std::shared_ptr<DelayReply> reply, int output_fd);

// A delay window with its reply slot, its reader already running on a detached thread.
struct DelayChild {
    Child child;  // standard output given to the reader
    std::shared_ptr<DelayReply> reply;
};
// Starts `--delay` with its standard output piped and its reader; nothing when the start fails.
// A reader thread that cannot be started ends the process with the panic "failed to spawn thread".
std::optional<DelayChild> start_delay_window();

// True for a standby line that asks for the capture: "capture" once "\n" or "\r\n" is removed and
// White_Space is trimmed at both ends, case-sensitive.
bool is_standby_capture_line(std::string_view line);

// Reads `fd` as lines through an 8192-byte buffer, each without its "\n" or "\r\n" (a last line
// without a line feed counts), and hands them on. Returns at the end of the input, at a read
// error (interruptions are retried), at a line that is not valid UTF-8 (not handed on) and when
// `on_line` returns false.
void read_lines(int fd, const std::function<bool(std::string_view line)>& on_line);

// The body of the standby overlay's listener thread: reads standard input; every capture line
// sets `capture` and calls `wake` (the window's repaint handle). At the end of the input (or a read
// error, or a line that is not UTF-8) it flushes the standard streams and ends the process with
// status 0 through _exit, so no static destructor runs while the main thread draws.
[[noreturn]] void run_standby_stdin_listener(std::shared_ptr<std::atomic<bool>> capture,
                                             std::function<void()> wake);

// Starts run_standby_stdin_listener on a detached thread; a thread that cannot be started ends the
// process with the panic "failed to spawn thread".
void start_standby_listener(std::shared_ptr<std::atomic<bool>> capture, std::function<void()> wake);

}  // namespace veltrane
