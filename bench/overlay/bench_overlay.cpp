// The capture overlay's speed as the X server shows it. Each figure is taken from the server's
// pixels (the moment a round trip to it sees the change), not from inside the overlay:
// - capture request -> the dimmed frozen screen: "capture" written to a standby overlay's input
//   until the screen's centre reads the dimmed white (140, 140, 140), and until its bottom row does;
// - a pointer move while dragging out a selection: XTest motion until the pixel just inside the
//   new corner shows undimmed;
// - Ctrl+C of a whole-screen selection: until the screen shows the plain white again, and until
//   the clipboard serves the PNG;
// - a standby overlay at rest: CPU time over 3 s and resident memory, beside a bare hidden GLFW +
//   OpenGL window measured in the same run.
#include "base/process.h"
#include "platform/xlib.h"
#include "x_probe.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_stats.h"
#include "x_screen.h"

using namespace veltrane;
using namespace veltrane::xprobe;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using veltrane::bench::median;

const std::string BIN = std::string(VELTRANE_BINARY_DIR) + "/bin/";

std::pair<double, double> cpu_and_rss_mb(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    auto close = s.rfind(')');
    std::vector<std::string> f;
    std::string cur;
    for (char c : s.substr(close + 2)) {
        if (c == ' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    double ticks = std::stod(f[11]) + std::stod(f[12]);  // utime + stime
    double cpu = ticks / double(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    double rss = 0;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024.0;
    return {cpu, rss};
}

// Waits until the process has used no CPU for 300 ms (its standby warm-up is over).
void wait_idle(pid_t pid) {
    double last = -1;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double now = cpu_and_rss_mb(pid).first;
        if (now == last) return;
        last = now;
    }
}

Child start_standby(const fs::path& home) {
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.env = {"HOME=" + home.string(), "OVERLAY_DRIVER_LOG=/dev/null", "VELTRANE_THEME=dark"};
    auto c = spawn({BIN + "overlay_driver", "--standby"}, o);
    if (!c) {
        std::fprintf(stderr, "cannot start the overlay: %s\n", c.error().full().c_str());
        std::exit(1);
    }
    return std::move(*c);
}

constexpr unsigned long WHITE = 0xFFFFFF, DIM = 0x8C8C8C;

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!open_white_screen()) return 1;
    bench::paint_screen_once(dpy);
    const fs::path home = fs::temp_directory_path() / ("bench-overlay-" + std::to_string(getpid()));
    fs::create_directories(home);
    std::printf("screen %d x %d\n", W, H);

    const int runs = 7;
    std::vector<double> first, whole, moves, gone, served;
    for (int r = 0; r < runs; ++r) {
        // Someone else owns the clipboard before each copy.
        {
            SpawnOptions xo;
            xo.in = Stdio::Pipe;  // xclip stays behind to serve the text, its output on the null device
            if (auto x = spawn({"xclip", "-selection", "clipboard", "-i"}, xo)) {
                (void)x->write_stdin("text");
                x->close_stdin();
                (void)x->wait_for(std::chrono::seconds(5));
            }
        }
        Child c = start_standby(home);
        wait_idle(c.pid());
        motion(W - 50, H - 50);
        auto t0 = Clock::now();
        (void)c.write_stdin("capture\n");
        double ms = wait_ms(t0, [] { return pixel(W / 2, H / 2) == DIM; });
        first.push_back(ms);
        // A picture drawn in parts shows its last row last.
        whole.push_back(wait_ms(t0, [] { return pixel(W - 1, H - 1) == DIM && pixel(0, H - 1) == DIM; }));
        // Let the overlay take in the capture (its RGBA copy is made after the first frame).
        std::this_thread::sleep_for(std::chrono::milliseconds(400));

        // Drag out a selection from (100, 100); each step moves the corner by (24, 14).
        motion(100, 100);
        button(true);
        motion(120, 112);
        for (int k = 1; k <= 25; ++k) {
            int x = 120 + 24 * k, y = 112 + 14 * k;
            auto s0 = Clock::now();
            motion(x, y);
            double m = wait_ms(s0, [&] { return pixel(x - 3, y - 3) == WHITE; }, 2000);
            if (m >= 0) moves.push_back(m);
        }
        button(false);
        // The whole screen: a new selection from corner to corner.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        key(XK_s, true);
        key(XK_s, false);  // the Select tool, so that a drag outside starts a new selection
        motion(0, 0);
        button(true);
        motion(W / 2, H / 2);
        motion(W - 1, H - 1);
        motion(W, H);
        button(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The size label stands inside the whole-screen selection, dark on the white screen;
        // the overlay is gone when that spot is white again.
        if (pixel(12, 20) == WHITE) std::fprintf(stderr, "no whole-screen selection in run %d\n", r);
        auto k0 = Clock::now();
        key(XK_Control_L, true);
        key(XK_c, true);
        key(XK_c, false);
        key(XK_Control_L, false);
        gone.push_back(wait_ms(k0, [] { return pixel(12, 20) == WHITE; }));
        served.push_back(wait_ms(
            k0,
            [] {
                auto out = run_capture({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
                return out && out->status == 0 && out->out.size() > 8;
            },
            10000));
        (void)c.wait_for(std::chrono::seconds(10));
    }
    std::printf("capture -> dimmed screen on the server: median %.1f ms (runs:", median(first, -1));
    for (double v : first) std::printf(" %.1f", v);
    std::printf(")\n");
    std::printf("capture -> the whole dimmed screen (its last row too): median %.1f ms\n", median(whole, -1));
    std::printf("pointer move while dragging -> on the server: median %.1f ms over %zu moves, max %.1f\n",
                median(moves, -1), moves.size(), moves.empty() ? -1.0 : *std::max_element(moves.begin(), moves.end()));
    std::printf("Ctrl+C of the whole screen: overlay gone after median %.1f ms, PNG served after median %.1f ms\n",
                median(gone, -1), median(served, -1));

    // Footprint at rest.
    Child standby = start_standby(home);
    wait_idle(standby.pid());
    auto [cpu0, rss] = cpu_and_rss_mb(standby.pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto [cpu1, rss1] = cpu_and_rss_mb(standby.pid());
    SpawnOptions o;
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    auto bare = spawn({BIN + "bench_bare_window"}, o);
    double bare_rss = -1;
    if (bare) {
        char buf[16];
        (void)!read(bare->stdout_fd(), buf, sizeof buf);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        bare_rss = cpu_and_rss_mb(bare->pid()).second;
        bare->close_stdin();
        (void)bare->wait_for(std::chrono::seconds(5));
    }
    const double screen_mb = double(W) * H * 4 / (1024.0 * 1024.0);
    std::printf("standby at rest: CPU %.3f s over 3 s; RSS %.1f MB; bare GLFW window %.1f MB; above it %.1f MB "
                "(one screen buffer is %.1f MB)\n",
                cpu1 - cpu0, rss1, bare_rss, rss1 - bare_rss, screen_mb);
    standby.close_stdin();
    (void)standby.wait_for(std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
