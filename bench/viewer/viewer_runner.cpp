// The footprint baseline of the viewer benchmarks: a hidden GLFW + OpenGL window that draws
// nothing. It prints "ready" after its first frame and ends when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "ui_kit/host.h"

namespace {

class BareWindow final : public veltrane::ui::App {
public:
    BareWindow() {
        std::thread([] {
            char buf[64];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            std::_Exit(0);
        }).detach();
    }
    void frame(veltrane::ui::Frame&) override {
        if (said_) return;
        std::puts("ready");
        std::fflush(stdout);
        said_ = true;
    }

private:
    bool said_ = false;
};

}  // namespace

int main() {
    using namespace veltrane;
    ui::WindowDesc d;
    d.title = "bare";
    d.inner_size = {940, 680};
    d.start_hidden = true;
    return ui::run_window(d, [](ui::CreationContext&) -> std::unique_ptr<ui::App> { return std::make_unique<BareWindow>(); });
}
