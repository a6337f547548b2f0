// The module "veltrane-windows": every window process of the program (see app/flags.h).
#include <string>
#include <vector>

#include "app/crash.h"
#include "app/entry.h"

namespace veltrane {
namespace {

// No exception leaves the module (base/plugin.h): one that would ends the process here, through
// the module's own terminate handler and its crash report.
int run(int argc, char** argv) noexcept {
    // The module has its own copy of the panic hook: the report covers the windows' panics too.
    install_crash_report();
    return run_window_process(std::vector<std::string>(argv, argv + argc));
}

}  // namespace
}  // namespace veltrane

extern "C" __attribute__((visibility("default"))) const veltrane::WindowsModuleApi* veltrane_windows_api() {
    static const veltrane::WindowsModuleApi api{veltrane::run};
    return &api;
}
