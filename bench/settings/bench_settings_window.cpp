// Figures of the settings window, measured on a real window under the X server in DISPLAY:
//   first frame after exec, wakes while idle, frame times while scrolling (the VELTRANE_PERF
//   trace) and resident memory above a bare hidden GLFW + OpenGL window in the same run.
// Usage: scripts/with-xvfb build-test/bin/bench_settings_window
// (the "window" and "bare" modes are the two measured processes).
#include <GLFW/glfw3.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/windows.h"
#include "settings/settings_window.h"

namespace fs = std::filesystem;
using namespace veltrane;

namespace {

double mono() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts frames into a file: the first frame's time, then the number of frames so far.
class Counting final : public ui::App {
public:
    Counting(std::unique_ptr<ui::App> inner, fs::path log) : inner_(std::move(inner)), log_(std::move(log)) {}
    void filter_input(std::vector<ui::Event>& e) override { inner_->filter_input(e); }
    void frame(ui::Frame& f) override {
        inner_->frame(f);
        ++frames_;
        std::ofstream(log_, std::ios::trunc) << std::fixed << first_ << " " << frames_ << "\n";
        if (frames_ == 1) {
            first_ = mono();
            std::ofstream(log_, std::ios::trunc) << std::fixed << first_ << " " << frames_ << "\n";
        }
    }
    void on_exit() override { inner_->on_exit(); }

private:
    std::unique_ptr<ui::App> inner_;
    fs::path log_;
    long frames_ = 0;
    double first_ = 0;
};

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::pair<double, long> read_log(const fs::path& p) {
    std::ifstream in(p);
    double first = 0;
    long frames = 0;
    in >> first >> frames;
    return {first, frames};
}

bool wait_for(const std::function<bool()>& ok, double seconds) {
    const double end = mono() + seconds;
    while (mono() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

int run_bare() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* w = glfwCreateWindow(660, 800, "bare", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) glfwWaitEventsTimeout(1.0);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "bare") return run_bare();
    if (mode == "window") {
        const fs::path log = std::getenv("BENCH_FRAME_LOG");
        return ui::run_window(settings_window_desc(), [&](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
            return std::make_unique<Counting>(create_settings_window(ctx), log);
        });
    }

    const fs::path tmp = fs::temp_directory_path() / ("bench-settings-" + std::to_string(getpid()));
    fs::create_directories(tmp / "bin");
    // Stand-in claude and gsettings so the window's checks finish at once.
    for (const char* tool : {"claude", "xdg-open", "gsettings"}) {
        std::ofstream(tmp / "bin" / tool) << "#!/bin/sh\nexit 1\n";
        fs::permissions(tmp / "bin" / tool, fs::perms::owner_all);
    }
    const fs::path log = tmp / "frames.txt";
    const std::string path = (tmp / "bin").string() + ":/usr/bin:/bin";
    setenv("HOME", tmp.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("VELTRANE_PERF", "", 1);
    setenv("BENCH_FRAME_LOG", log.c_str(), 1);

    std::vector<double> first_frames;
    pid_t window = -1;
    for (int round = 0; round < 5; ++round) {
        fs::remove(log);
        const double started = mono();
        pid_t pid = fork();
        if (pid == 0) {
            execl(argv[0], argv[0], "window", nullptr);
            _exit(127);
        }
        if (!wait_for([&] { return read_log(log).second >= 1; }, 10)) {
            std::fprintf(stderr, "the window drew no frame\n");
            return 1;
        }
        first_frames.push_back((read_log(log).first - started) * 1000.0);
        if (round < 4) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        } else {
            window = pid;
        }
    }

    // Idle: let start-up work settle (the Claude Code check), then count frames for 10 s.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long before = read_log(log).second;
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long idle_frames = read_log(log).second - before;
    const long window_rss = rss_kb(window);

    // Scrolling: wheel clicks through XTest over the window's middle.
    // The window is centred on the screen.
    {
        int sw = 0, sh = 0;
        if (FILE* p = popen("xdotool getdisplaygeometry", "r")) {
            if (std::fscanf(p, "%d %d", &sw, &sh) != 2) sw = sh = 0;
            pclose(p);
        }
        const std::string move = "xdotool mousemove " + std::to_string(sw / 2) + " " + std::to_string(sh / 2) +
                                 " >/dev/null 2>&1";
        std::system(move.c_str());
    }
    for (int i = 0; i < 40; ++i) {
        std::system(i < 20 ? "xdotool click 5 >/dev/null 2>&1" : "xdotool click 4 >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> scroll;
    {
        std::ifstream in(tmp / "veltrane-perf.txt");
        double v;
        while (in >> v) scroll.push_back(v);
    }
    std::string offsets;
    std::getline(std::ifstream(tmp / "veltrane-offsets.txt") >> std::ws, offsets);

    // The bare window in the same run.
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    pid_t bare = fork();
    if (bare == 0) {
        dup2(pipefd[1], 1);
        execl(argv[0], argv[0], "bare", nullptr);
        _exit(127);
    }
    close(pipefd[1]);
    char buf[16] = {};
    (void)!read(pipefd[0], buf, sizeof buf - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long bare_rss = rss_kb(bare);
    kill(bare, SIGTERM);
    waitpid(bare, nullptr, 0);
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);

    std::printf("first frame after exec: median %.1f ms, max %.1f ms over %zu starts\n", median(first_frames),
                *std::max_element(first_frames.begin(), first_frames.end()), first_frames.size());
    std::printf("idle: %ld frames in 10 s\n", idle_frames);
    std::printf("scroll frames: %zu, median %.1f ms, max %.1f ms\n", scroll.size(), median(scroll),
                scroll.empty() ? 0.0 : *std::max_element(scroll.begin(), scroll.end()));
    std::printf("scroll offsets: %.120s\n", offsets.c_str());
    std::printf("resident: window %ld KB, bare GLFW+GL window %ld KB, difference %.1f MB\n", window_rss, bare_rss,
                static_cast<double>(window_rss - bare_rss) / 1024.0);
    fs::remove_all(tmp);
    return 0;
}
