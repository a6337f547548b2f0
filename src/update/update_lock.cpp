#include "update/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "update/update_note.h"

namespace veltrane {

namespace {

std::recursive_timed_mutex process_mutex;
int depth = 0;   // guarded by process_mutex
int lock_fd = -1;

}  // namespace

UpdatesLock::UpdatesLock() { take(std::nullopt); }
UpdatesLock::UpdatesLock(std::chrono::milliseconds limit) { take(limit); }

void UpdatesLock::take(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    if (limit) {
        if (!process_mutex.try_lock_until(deadline)) return;
    } else {
        process_mutex.lock();
    }
    if (depth == 0) {
        const std::filesystem::path file = updates_dir().parent_path() / "updates.lock";
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const int fd = open_lock_file(file);  // never through a link planted at its name
        bool busy = false;  // another process holds it past the limit
        if (fd >= 0) {
            for (;;) {
                if (::flock(fd, limit ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) break;
                if (errno == EINTR) continue;
                if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                busy = errno == EWOULDBLOCK;
                break;
            }
        }
        if (busy) {
            ::close(fd);
            process_mutex.unlock();
            return;
        }
        // A folder that cannot hold the lock file (no home, read-only) must not stop the updater:
        // the work then goes on serialised within this process only.
        lock_fd = fd;
    }
    ++depth;
    held_ = true;
}

UpdatesLock::~UpdatesLock() {
    if (!held_) return;
    if (--depth == 0 && lock_fd >= 0) {
        ::close(lock_fd);  // releases the file lock
        lock_fd = -1;
    }
    process_mutex.unlock();
}

}  // namespace veltrane
