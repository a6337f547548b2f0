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
#include "app/windows.h"
#include "base/process.h"
#include "capture/capture.h"
#include "platform/clipboard.h"
#include "ui_kit/host.h"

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
    if (flag == "--standby") {
        return ui::run_window(window_options(standby_overlay_description()), [](ui::CreationContext& ctx) {
            return create_overlay_window(ctx, create_standby_overlay(ctx));
        });
    }
    if (flag == "--capture") {
        auto capture = capture_main_display();
        if (!capture) return 1;
        const ui::WindowDesc d = window_options(capture_overlay_description(*capture));
        auto shared = std::make_shared<CaptureResult>(std::move(*capture));
        return ui::run_window(d, [shared](ui::CreationContext& ctx) {
            return create_overlay_window(ctx, create_capture_overlay(ctx, std::move(*shared)));
        });
    }
    std::fputs("usage: overlay_driver --standby | --capture\n", stderr);
    return 2;
}
