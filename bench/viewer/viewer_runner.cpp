// Opens windows for the viewer benchmarks:
//   viewer_runner bare          a hidden GLFW + OpenGL window that draws nothing (the footprint
//                               baseline); it prints "ready" and ends when standard input ends
//   viewer_runner history|pin PATH|thumb PATH   (development only, until the entry exists)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <imgui.h>

#include "app/windows.h"
#include "platform/clipboard.h"
#include "ui_kit/host.h"

namespace {

class BareWindow final : public veltrane::ui::App {
public:
    explicit BareWindow(veltrane::ui::RepaintHandle h) {
        std::thread([h] {
            char buf[64];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            std::_Exit(0);
        }).detach();
    }
    void frame(veltrane::ui::Frame&) override {
        static bool said = false;
        if (!said) {
            std::puts("ready");
            std::fflush(stdout);
            said = true;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrane;
    if (argc > 1 && argv[1] == HOLD_CLIPBOARD_FLAG) return clipboard_holder_main();
    const std::string what = argc > 1 ? argv[1] : "bare";
    ui::WindowDesc d;
    if (what == "bare") {
        d.title = "bare";
        d.inner_size = {940, 680};
        d.start_hidden = true;
        return ui::run_window(d, [](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
            return std::make_unique<BareWindow>(ctx.host.repaint_handle());
        });
    }
    if (what == "history" || what == "--history") {
        d.title = "Recent screenshots \u2014 Veltrane";
        d.app_name = "Veltrane History";
        d.inner_size = {940, 680};
        d.min_size = ui::Vec2{480, 360};
        d.centred = true;
        return ui::run_window(d, [](ui::CreationContext& ctx) { return create_history_window(ctx); });
    }
    const std::string path = argc > 2 ? argv[2] : "";
    if (what == "pin" || what == "--pin") {
        d.title = d.app_name = "Veltrane Pin";
        d.inner_size = {800, 450};
        d.centred = true;
        d.decorations = false;
        d.taskbar = false;
        d.always_on_top = true;
        return ui::run_window(d, [path](ui::CreationContext& ctx) { return create_pin_window(ctx, path); });
    }
    d.title = "Veltrane";
    d.app_name = "Veltrane Thumbnail";
    d.inner_size = {256, 191};
    d.position = ui::Vec2{1920 - 256 - 16, 1080 - 191 - 64};
    d.resizable = false;
    d.decorations = false;
    d.takes_focus = false;
    d.taskbar = false;
    d.always_on_top = true;
    return ui::run_window(d, [path](ui::CreationContext& ctx) { return create_thumbnail_window(ctx, path); });
}
