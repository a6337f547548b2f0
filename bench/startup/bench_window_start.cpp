// Each window process of `veltrane` from exec to its first frame, median of N starts each, with
// the CPU time it had used by then; a bare visible GLFW + OpenGL window for the floor. The first
// frame is the first line of the window kit's UI log (test builds), written as the frame is drawn.
// Usage, under an X server:  scripts/with-xvfb build-test/bin/bench_window_start [runs]
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/codec.h"
#include "window_probe.h"

namespace {

namespace fs = std::filesystem;
using veltrane::bench::median;
using veltrane::bench::now_s;
using veltrane::bench::WindowProbe;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Start {
    double ms = 0, cpu_ms = 0;
};

// Starts the program and waits for the first line of its UI log.
std::optional<Start> first_frame(const std::vector<std::string>& argv, const fs::path& home) {
    const fs::path log = home / "ui.log";
    fs::remove(log);
    WindowProbe p(argv, {"HOME=" + home.string(), "VELTRANE_TEST_UI_LOG=" + log.string(), "VELTRANE_THEME=dark"});
    const double t0 = now_s();
    while (now_s() - t0 < 10) {
        std::error_code ec;
        if (fs::file_size(log, ec) > 0 && !ec) {
            Start s{(now_s() - t0) * 1000, p.cpu_ms()};
            return s;
        }
        int st = 0;
        if (waitpid(p.pid(), &st, WNOHANG) == p.pid()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const fs::path veltrane = self_dir() / "veltrane";
    if (!fs::exists(veltrane) || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs %s and an X server (run under scripts/with-xvfb)\n", veltrane.c_str());
        return 1;
    }
    const fs::path home = fs::temp_directory_path() / ("bench-window-start-" + std::to_string(getpid()));
    fs::create_directories(home);
    // A 1280 x 800 picture for the pin and the thumbnail.
    const fs::path png = home / "shot.png";
    {
        veltrane::Image img(1280, 800);
        for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
        if (!veltrane::write_png_file(img, png)) return 1;
    }
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::string v = veltrane.string();
    const std::vector<Case> cases = {
        {"--delay (capture delay)", {v, "--delay"}},
        {"--settings", {v, "--settings"}},
        {"--welcome", {v, "--welcome"}},
        {"--history (empty)", {v, "--history"}},
        {"--pin 1280x800", {v, "--pin", png.string()}},
        {"--thumb 1280x800", {v, "--thumb", png.string()}},
        {"--capture (overlay, whole screen)", {v, "--capture"}},
    };
    std::printf("%-36s %10s %10s %10s\n", "exec -> first frame", "median", "max", "CPU");
    const fs::path kit = self_dir() / "bench_window_kit";
    if (fs::exists(kit)) {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            WindowProbe bare({kit.string(), "bare", "visible"});
            if (auto s = bare.wait_for_window("Bare GLFW window", {5, 5}, 0x123456)) t.push_back(*s * 1000);
        }
        if (!t.empty())
            std::printf("%-36s %7.1f ms %7.1f ms %10s\n", "bare GLFW + OpenGL window", median(t),
                        *std::max_element(t.begin(), t.end()), "");
    }
    for (const Case& c : cases) {
        std::vector<double> t, cpu;
        for (int i = 0; i < runs; ++i)
            if (auto s = first_frame(c.argv, home)) t.push_back(s->ms), cpu.push_back(s->cpu_ms);
        if (t.empty()) {
            std::printf("%-36s  (no frame)\n", c.name);
            continue;
        }
        std::printf("%-36s %7.1f ms %7.1f ms %7.1f ms\n", c.name, median(t), *std::max_element(t.begin(), t.end()),
                    median(cpu));
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
