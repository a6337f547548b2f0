#include "update/update_system.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace veltrane {

UpdateSystem app_update_system() {
    UpdateSystem system;
#ifdef VELTRANE_TEST_BUILD
    if (const char* log = std::getenv("VELTRANE_TEST_RELAUNCH_LOG"); log && *log) {
        system.relaunch = [path = std::string(log)](const fs::path& app, bool reopen) {
            std::ofstream(path, std::ios::app) << app.string() << (reopen ? " reopen\n" : "\n");
        };
    }
#endif
    return system;
}

}  // namespace veltrane
