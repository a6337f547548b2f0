// The editor's speed as the X server shows it, at the screen size of the X server it runs under:
// - a pointer move while drawing a rectangle: XTest motion until the preview's new corner shows;
// - the marks texture after a change: the release of the drag until the box shows in the texture;
// - moving that box: each move until its edge shows at the new place, as pictures per second.
// Run under an X server of its own:
//   VELTRANE_XVFB_SCREEN=1920x1080x24 scripts/with-xvfb build-test/bin/bench_editor_screen
//   VELTRANE_XVFB_SCREEN=5120x2880x24 scripts/with-xvfb build-test/bin/bench_editor_screen
#include "base/process.h"
#include "platform/xlib.h"
#include "x_probe.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include "bench_stats.h"

using namespace veltrane;
using namespace veltrane::xprobe;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const std::string BIN = std::string(VELTRANE_BINARY_DIR) + "/bin/";

// Red enough: the preview's #EB3349 or the box's red on white.
bool red(unsigned long p) {
    const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
    return r > 170 && g < 140 && b < 140;
}
// The median of the runs that were measured (a failed one is noted as -1); -1 for none.
double median(std::vector<double> v) {
    v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
    return bench::median(std::move(v), -1);
}
void key(KeySym k) {
    xprobe::key(k, true);
    xprobe::key(k, false);
}
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!open_white_screen()) return 1;
    const fs::path home = fs::temp_directory_path() / ("bench-editor-" + std::to_string(getpid()));
    fs::create_directories(home);
    std::printf("screen %d x %d\n", W, H);

    std::vector<double> draw_moves, texture, move_moves;
    for (int run = 0; run < 3; ++run) {
        SpawnOptions o;
        o.env = {"HOME=" + home.string(), "OVERLAY_DRIVER_LOG=/dev/null", "VELTRANE_THEME=dark"};
        auto child = spawn({BIN + "overlay_driver", "--capture"}, o);
        if (!child) return 1;
        if (wait_ms(Clock::now(), [] { return pixel(W / 2, H / 2) == 0x8C8C8C; }, 10000) < 0) return 1;
        settle();
        // The whole screen but a margin: the selection, and the tools column inside it.
        motion(40, 40);
        button(true);
        motion(W / 2, H / 2);
        motion(W - 40, H - 40);
        button(false);
        settle();
        key(XK_r);
        settle();
        // Drawing: each move widens the preview by 16 points; its right edge at the pointer.
        const int x0 = 200, y0 = 300;
        motion(x0, y0);
        button(true);
        motion(x0 + 10, y0 + 10);
        int x = x0 + 10;
        for (int k = 0; k < 30; ++k) {
            x += 16;
            const int y = y0 + 200;
            auto t = Clock::now();
            motion(x, y);
            // The outline is 2 points wide, its outer edge at the pointer.
            draw_moves.push_back(wait_ms(t, [&] { return red(pixel(x - 1, y0 + 100)); }, 2000));
        }
        // The release: the preview goes, the box comes back from the marks texture.
        auto t = Clock::now();
        button(false);
        const int edge_y = y0 + 100;
        if (wait_ms(t, [&] { return !red(pixel(x0, edge_y)); }, 2000) >= 0)
            texture.push_back(wait_ms(t, [&] { return red(pixel(x0, edge_y)); }, 5000));
        settle();
        // Moving the box by its left edge, 12 points a move.
        motion(x0, edge_y);
        button(true);
        motion(x0 + 8, edge_y);
        int ex = x0 + 8;
        for (int k = 0; k < 20; ++k) {
            ex += 12;
            auto m = Clock::now();
            motion(ex, edge_y);
            move_moves.push_back(wait_ms(m, [&] { return red(pixel(ex, edge_y)); }, 3000));
        }
        button(false);
        key(XK_Escape);
        (void)child->wait_for(std::chrono::seconds(10));
    }
    const double mm = median(move_moves);
    std::printf("pointer move while drawing a rectangle -> on the server: median %.1f ms, max %.1f ms\n",
                median(draw_moves), *std::max_element(draw_moves.begin(), draw_moves.end()));
    std::printf("marks texture after a change (release -> box on screen): median %.1f ms\n", median(texture));
    std::printf("moving a mark: median %.1f ms a move, %.1f pictures a second\n", mm, mm > 0 ? 1000.0 / mm : -1.0);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
