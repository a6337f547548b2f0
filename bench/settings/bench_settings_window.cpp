// Figures of the settings window, measured on a real window under the X server in DISPLAY:
//   first frame after exec, wakes while idle, frame times while scrolling (the VELTRANE_PERF
//   trace) and resident memory above a bare hidden GLFW + OpenGL window in the same run.
// Usage: scripts/with-xvfb build-test/bin/bench_settings_window
// (the "window" and "bare" modes are the two measured processes).
#include <GLFW/glfw3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/windows.h"
#include "app/entry.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include "platform/x11.h"

#include "bench_stats.h"

namespace fs = std::filesystem;
using namespace veltrane;

namespace {

using veltrane::bench::median;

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
        const double start = mono();
        inner_->frame(f);
        ++frames_;
        if (frames_ == 1) first_ = mono();
        costs_ += " " + std::to_string((mono() - start) * 1000.0);
        std::ofstream(log_, std::ios::trunc) << std::fixed << first_ << " " << frames_ << "\n" << costs_ << "\n";
    }
    void on_exit() override { inner_->on_exit(); }

private:
    std::unique_ptr<ui::App> inner_;
    fs::path log_;
    long frames_ = 0;
    double first_ = 0;
    std::string costs_;  // each frame's own time in milliseconds (building it, without the swap)
};

// The frame costs after the first `skip` frames.
std::vector<double> frame_costs(const fs::path& p, long skip) {
    std::ifstream in(p);
    std::string first;
    std::getline(in, first);
    std::vector<double> out;
    double v;
    long i = 0;
    while (in >> v)
        if (i++ >= skip) out.push_back(v);
    return out;
}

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

// Asks the window of process `pid` to close, as a window manager would.
void request_close(pid_t pid) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        if (window_pid(d, children[i]) == static_cast<std::uint32_t>(pid)) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
            XSendEvent(d, children[i], False, NoEventMask, &e);
        }
    }
    if (children) XFree(children);
    XFlush(d);
    XCloseDisplay(d);
}

// Wheel clicks every 5 ms from one xdotool: down, then up again.
void scroll_stream() {
    std::system("xdotool click --repeat 40 --delay 5 5 click --repeat 40 --delay 5 4 >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

double max_of(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "bare") return run_bare();
    if (mode == "window") {
        const fs::path log = std::getenv("BENCH_FRAME_LOG");
        return ui::run_window(window_options(settings_window_description()), [&](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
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

    // The same through the program itself, `veltrane --settings` beside this bench (test builds
    // write the UI log at the end of each drawn frame).
    std::vector<double> program_first;
    const fs::path program = fs::path(argv[0]).parent_path() / "veltrane";
    if (fs::exists(program)) {
        const fs::path ui_log = tmp / "ui.jsonl";
        setenv("VELTRANE_TEST_UI_LOG", ui_log.c_str(), 1);
        for (int round = 0; round < 5; ++round) {
            fs::remove(ui_log);
            const double started = mono();
            pid_t pid = fork();
            if (pid == 0) {
                execl(program.c_str(), program.c_str(), "--settings", nullptr);
                _exit(127);
            }
            if (wait_for([&] { return fs::exists(ui_log) && fs::file_size(ui_log) > 0; }, 10))
                program_first.push_back((mono() - started) * 1000.0);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("VELTRANE_TEST_UI_LOG");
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
    const long before_scroll = read_log(log).second;
    scroll_stream();
    const std::vector<double> scroll_costs = frame_costs(log, before_scroll);
    std::vector<double> scroll;
    {
        std::ifstream in(tmp / "veltrane-perf.txt");
        double v;
        while (in >> v) scroll.push_back(v);
    }
    // The first scrolling frame's time since the frame before it is the idle time before the wheel.
    if (!scroll.empty()) scroll.erase(scroll.begin());
    std::string offsets;
    std::getline(std::ifstream(tmp / "veltrane-offsets.txt") >> std::ws, offsets);

    // Workers that block: a `claude` that never answers and an account read from a service that
    // accepts the connection and never replies. Frames while scrolling, then the time to end.
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    std::ofstream(tmp / "bin" / "claude") << "#!/bin/sh\nexec /bin/sleep 60\n";
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(silent, 16) != 0 ||
        getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 1;
    const std::string server = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv("VELTRANE_SERVER", server.c_str(), 1);
    {
        const fs::path cfg = tmp / "Library" / "Application Support" / "Veltrane" / "config.toml";
        fs::create_directories(cfg.parent_path());
        std::ofstream(cfg) << "[account]\ntoken = \"tok\"\nemail = \"me@example.com\"\n";
    }
    fs::remove(tmp / "veltrane-perf.txt");
    fs::remove(log);
    window = fork();
    if (window == 0) {
        execl(argv[0], argv[0], "window", nullptr);
        _exit(127);
    }
    if (!wait_for([&] { return read_log(log).second >= 1; }, 10)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // both workers are blocked by now
    const long before_stuck = read_log(log).second;
    scroll_stream();
    const std::vector<double> stuck_costs = frame_costs(log, before_stuck);
    std::vector<double> stuck_scroll;
    {
        std::ifstream in(tmp / "veltrane-perf.txt");
        double v;
        while (in >> v) stuck_scroll.push_back(v);
    }
    if (!stuck_scroll.empty()) stuck_scroll.erase(stuck_scroll.begin());
    const double close_sent = mono();
    request_close(window);
    double ended_ms = -1;
    int exit_status = -1;
    if (wait_for([&] { return waitpid(window, &exit_status, WNOHANG) == window; }, 10)) ended_ms = (mono() - close_sent) * 1000;
    else {
        kill(window, SIGKILL);
        waitpid(window, nullptr, 0);
    }
    close(silent);
    window = -1;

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

    std::printf("first frame after exec: median %.1f ms, max %.1f ms over %zu starts\n", median(first_frames),
                *std::max_element(first_frames.begin(), first_frames.end()), first_frames.size());
    if (!program_first.empty())
        std::printf("first frame of `veltrane --settings` after exec (UI log written): median %.1f ms, max %.1f ms\n",
                    median(program_first), max_of(program_first));
    std::printf("idle: %ld frames in 10 s\n", idle_frames);
    std::printf("scroll (wheel every 5 ms): %zu frames apart median %.1f ms, max %.1f ms; building a frame median %.2f "
                "ms, max %.2f ms\n",
                scroll.size(), median(scroll), max_of(scroll), median(scroll_costs), max_of(scroll_costs));
    std::printf("scroll offsets: %.120s\n", offsets.c_str());
    std::printf("with a stuck claude and a silent service: %zu frames apart median %.1f ms, max %.1f ms; building a "
                "frame median %.2f ms, max %.2f ms; ended %.0f ms after the close request (%s)\n",
                stuck_scroll.size(), median(stuck_scroll), max_of(stuck_scroll), median(stuck_costs),
                max_of(stuck_costs), ended_ms,
                WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0 ? "exit status 0" : "did not exit cleanly");
    std::printf("resident: window %ld KB, bare GLFW+GL window %ld KB, difference %.1f MB\n", window_rss, bare_rss,
                static_cast<double>(window_rss - bare_rss) / 1024.0);
    fs::remove_all(tmp);
    return 0;
}
