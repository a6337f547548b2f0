/*
 * Supplies the default updater hooks; a test build with a non-empty log variable replaces the
 * restart with one appended line.
 */
#include "update/update_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/files.h"

namespace veltrane {

UpdateSystem app_update_system() {
    UpdateSystem system;
#ifdef VELTRANE_TEST_BUILD
    if (const char* log = std::getenv("VELTRANE_TEST_RELAUNCH_LOG"); log && *log) {
        // The path is copied into the lambda, since getenv's buffer may change before the restart
        // hook runs.
        system.relaunch = [path = std::string(log)](const fs::path& app, bool reopen) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) return;
            (void)write_all_fd(fd, app.string() + (reopen ? " reopen\n" : "\n"));
            ::close(fd);
        };
    }
#endif
    return system;
}

}  // namespace veltrane
