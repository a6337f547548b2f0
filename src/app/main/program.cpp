// The process entry of the program: the crash report, then the HTTP helper, the clipboard holder, a
// window process (from the module "veltrane-windows") or the tray.
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/crash.h"
#include "app/flags.h"
#include "app/windows.h"
#include "base/plugin.h"
#include "base/process.h"
#include "net/http_helper.h"
#include "platform/clipboard.h"
#include "base/thread.h"

namespace veltrane {

int veltrane_main(int argc, char** argv) {
    install_crash_report();
    if (is_crash_box_process()) return crash_box_main();
    ignore_sigpipe();  // a write to a child that has gone fails instead of ending us
#ifdef VELTRANE_TEST_BUILD
    if (const char* forced = std::getenv("VELTRANE_TEST_PANIC"); forced && *forced) {
        if (std::string_view(forced) == "thread") {
            start_thread("test-panic", [] { panic("forced test panic on a worker thread"); }).join();
        }
        panic(fmt::format("forced test panic: {}", forced));
    }
#endif
    const std::vector<std::string> args(argv, argv + argc);

    switch (process_role(args)) {
    case ProcessRole::HttpHelper:
        // The tray's requests: one per process, the request on the pipe (net/http_helper.h).
        return stdin_is_pipe() ? serve_http_helper(STDIN_FILENO, STDOUT_FILENO) : 0;
    case ProcessRole::ClipboardHolder:
        // The clipboard holder is started with its content on a pipe; from anywhere else the
        // flag just ends the process. It may live for hours: it maps no window module.
        return stdin_is_pipe() ? clipboard_holder_main() : 0;
    case ProcessRole::Window: {
        auto windows = plugin_api<WindowsModuleApi>(WINDOWS_MODULE, WINDOWS_ENTRY);
        if (!windows) panic("couldn't open the window: " + windows.error().full());
        return (*windows)->run(argc, argv);
    }
    case ProcessRole::Tray: break;
    }
    if (auto tray = run_tray_app(); !tray) panic("couldn't start the tray icon: " + tray.error().full());
    return 0;
}

}  // namespace veltrane
