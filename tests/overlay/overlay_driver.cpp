// A stand-in for the program's entry in the overlay's end-to-end tests and benchmarks:
//   overlay_driver --standby        the standby overlay, told "capture" on standard input
//   overlay_driver --capture        captures at once
//   overlay_driver --hold-clipboard the clipboard holder
//   overlay_driver --thumb PATH     appends "--thumb PATH" to $OVERLAY_DRIVER_LOG and exits
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/entry.h"
#include "base/process.h"
#include "platform/clipboard.h"

using namespace veltrane;

int main(int argc, char** argv) {
    std::string flag = argc > 1 ? argv[1] : "";
    if (flag == HOLD_CLIPBOARD_FLAG) return clipboard_holder_main();
    ignore_sigpipe();
    if (flag == "--thumb" || flag == "--pin") {
        if (const char* log = std::getenv("OVERLAY_DRIVER_LOG")) {
            std::ofstream(log, std::ios::app) << flag << " " << (argc > 2 ? argv[2] : "") << "\n";
        }
        return 0;
    }
    if (flag == "--standby" || flag == "--capture") return run_capture_overlay(flag == "--standby");
    std::fputs("usage: overlay_driver --standby | --capture\n", stderr);
    return 2;
}
