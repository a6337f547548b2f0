#pragma once
// Measures a window process from the outside, under the X server in DISPLAY:
//   - exec → first frame on the server: the time from just before the process is started until
//     a mapped top-level window with the given title shows the expected colour at a point;
//   - resident memory (counted page by page) and CPU time of all its threads, read from /proc, and
//     the resident memory by kind of mapping (driver, heap, our code, each library);
//   - the same for a bare hidden GLFW + OpenGL window, the baseline of memory figures (most of a
//     window's memory is the software GL driver's).
//
//   WindowProbe p(argv, {"VELTRANE_THEME=dark"});
//   auto first = p.wait_for_window("Take screenshot in… — Veltrane", {10, 10}, 0x0E0E10);
//   double rss = p.rss_mb();
//   double idle = p.cpu_ms_over(10.0);
//
// A bare window: run_bare_window() in a process of the benchmark itself (see bench/ui_kit).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "fixture/process_cpu.h"

namespace veltrane::bench {

inline double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What a mapping of a window process is, for the breakdown of its resident memory: the software
// GL driver's parts (libLLVM holds its shader compiler, its pages are touched by the first draw),
// the heap, anonymous mappings (thread arenas and stacks, the driver's buffers), our own code (the
// program and its modules, veltrane-*.so), or "lib NAME" for any other shared library.
inline std::string mapping_kind(const std::string& path, const std::string& exe) {
    const std::string base = path.substr(path.rfind('/') + 1);
    if (path.empty()) return "anonymous";
    if (path == "[heap]") return "heap";
    if (path == "[stack]") return "main stack";
    if (path == exe || (base.rfind("veltrane-", 0) == 0 && base.ends_with(".so"))) return "our code";
    if (base.rfind("libLLVM", 0) == 0) return "libLLVM (GL shader JIT)";
    if (base.find("_dri.so") != std::string::npos || base.rfind("libgallium", 0) == 0 ||
        base.rfind("libglapi", 0) == 0)
        return "Mesa driver (gallium, dri)";
    if (const auto so = base.find(".so"); so != std::string::npos && path[0] == '/') return "lib " + base.substr(0, so);
    return "other";
}

inline std::map<std::string, double> resident_by_mapping(pid_t pid) {
    std::map<std::string, double> out;
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ') &&
                            line.find(':') > line.find(' ');
        if (header) {
            // "start-end perms offset dev inode   path"
            std::size_t pos = 0;
            for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
                pos = line.find(' ', pos);
                if (pos != std::string::npos) pos = line.find_first_not_of(' ', pos);
            }
            kind = mapping_kind(pos == std::string::npos ? "" : line.substr(pos), exe);
        } else if (line.rfind("Rss:", 0) == 0) {
            out[kind] += std::atof(line.c_str() + 4) / 1024.0;
        }
    }
    return out;
}

class WindowProbe {
public:
    // Starts argv with `env` ("NAME=value") added to ours; standard output and error go to
    // /dev/null. The clock for the first frame starts just before the start.
    WindowProbe(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        dpy_ = XOpenDisplay(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
        for (const std::string& e : env) {
            const std::string name = e.substr(0, e.find('='));
            std::erase_if(envs, [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
            envs.push_back(e);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        started_ = now_s();
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~WindowProbe() {
        stop();
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    WindowProbe(const WindowProbe&) = delete;
    WindowProbe& operator=(const WindowProbe&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0 && dpy_ != nullptr; }

    // Seconds from the start until a viewable top-level window titled `title` shows `rgb` at
    // `offset` inside it; nullopt after `timeout` seconds or when the process ended first.
    std::optional<double> wait_for_window(const std::string& title, std::pair<int, int> offset, std::uint32_t rgb,
                                          double timeout = 10.0) {
        if (!started()) return std::nullopt;
        const double end = started_ + timeout;
        while (now_s() < end) {
            if (::Window w = find_window(title)) {
                window_ = w;
                if (auto p = pixel(w, offset.first, offset.second); p && *p == rgb) {
                    const double t = now_s() - started_;
                    cpu_at_first_frame_ = cpu_ms();
                    return t;
                }
            }
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // CPU time (all threads) the process had used when its first frame was seen: less sensitive
    // than the wall time to a machine busy with other work.
    double cpu_at_first_frame_ms() const { return cpu_at_first_frame_; }

    // Resident memory in MB, counted page by page (smaps_rollup): the kernel's VmRSS is a per-CPU
    // counter summed loosely, off by a megabyte or two on a machine with many cores.
    double rss_mb() const {
        if (const double kb = rollup_kb("Rss:"); kb > 0) return kb / 1024.0;
        return status_kb("VmRSS:") / 1024.0;
    }

    // Resident memory in MB by kind of mapping (see mapping_kind), from /proc/PID/smaps.
    std::map<std::string, double> rss_by_mapping() const { return resident_by_mapping(pid_); }

    // CPU time of all threads in milliseconds.
    double cpu_ms() const { return testing::process_cpu_ms(pid_); }

    // CPU used while `seconds` pass (nothing else is done to the window).
    double cpu_ms_over(double seconds) const {
        const double before = cpu_ms();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return cpu_ms() - before;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }

    Display* display() const { return dpy_; }
    ::Window window() const { return window_; }

private:
    ::Window find_window(const std::string& title) const {
        ::Window root = DefaultRootWindow(dpy_), parent = 0, *kids = nullptr;
        unsigned n = 0;
        ::Window found = 0;
        if (!XQueryTree(dpy_, root, &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && found == 0; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(dpy_, kids[i], &name) && name != nullptr) {
                if (title == name) found = kids[i];
                XFree(name);
            }
            if (found == 0) {
                // _NET_WM_NAME (UTF-8) for titles beyond Latin-1.
                Atom net = XInternAtom(dpy_, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy_, kids[i], net, 0, 1024, False, utf8, &type, &format, &items, &after,
                                       &data) == Success &&
                    data != nullptr) {
                    if (title == std::string(reinterpret_cast<char*>(data), items)) found = kids[i];
                    XFree(data);
                }
            }
        }
        if (kids != nullptr) XFree(kids);
        return found;
    }

    std::optional<std::uint32_t> pixel(::Window w, int x, int y) const {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (img == nullptr) return std::nullopt;
        const auto v = static_cast<std::uint32_t>(XGetPixel(img, 0, 0) & 0xFFFFFF);
        XDestroyImage(img);
        return v;
    }

    double rollup_kb(const char* key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
        return 0;
    }

    double status_kb(const char* key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
        return 0;
    }

    Display* dpy_ = nullptr;
    pid_t pid_ = -1;
    double started_ = 0;
    double cpu_at_first_frame_ = 0;
    ::Window window_ = 0;
};

}  // namespace veltrane::bench
