#pragma once
// One updater at a time: the tray's update thread, a settings window and the command line never
// download into, install from or go back through the updater's folder at once, nor interleave
// their read-change-write passes over its state file. The lock is a file lock beside the
// updater's folder, taken once per process (again in the same thread is fine).
#include <chrono>
#include <optional>

namespace veltrane {

class UpdatesLock {
public:
    // Waits as long as it takes.
    UpdatesLock();
    // Waits at most `limit`; held() tells whether it was taken.
    explicit UpdatesLock(std::chrono::milliseconds limit);
    ~UpdatesLock();
    UpdatesLock(const UpdatesLock&) = delete;
    UpdatesLock& operator=(const UpdatesLock&) = delete;
    bool held() const { return held_; }

private:
    void take(std::optional<std::chrono::milliseconds> limit);
    bool held_ = false;
};

}  // namespace veltrane
