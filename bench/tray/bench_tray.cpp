// The tray's speed and footprint, measured on a running tray under the caller's X server (run it
// under scripts/with-xvfb): trayer as the tray host, a D-Bus session, a temporary HOME.
//
//   bench_tray idle [PROGRAM] [ROUNDS]
//                                  CPU share of one core and resident memory of the idle tray, the
//                                  resident memory of a bare GTK status icon (bench_bare_status_icon)
//                                  started beside it, and where the tray's memory goes (smaps)
//   bench_tray shortcut [PROGRAM]  shortcut (XTest) -> the standby asked ("capture" written), and
//                                  shortcut -> the dimmed frozen screen on the server's pixels
//   bench_tray overlay [PROGRAM]   the standby alone: "capture" written to `PROGRAM --standby` ->
//                                  the dimmed frozen screen (the overlay's share of the road)
//
// PROGRAM defaults to build-test's `veltrane`. With the stand-in tray_harness as PROGRAM the
// shortcut mode measures only the tray's part (the harness records the "capture" line).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
// Xlib last: its macros clash with names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "platform/xlib.h"
#include "bench_stats.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veltrane::Child;
using veltrane::SpawnOptions;
using veltrane::Stdio;
using Clock = std::chrono::steady_clock;

namespace {

using veltrane::bench::median;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_lines_starting(const fs::path& p, const std::string& prefix) {
    std::istringstream in(slurp(p));
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds t) {
    const auto end = Clock::now() + t;
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    const std::string s = slurp(fmt::format("/proc/{}/stat", pid));
    const auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Resident memory counted page by page (smaps_rollup): VmRSS is the sum of per-CPU counters here,
// off by a megabyte or two from one reading to the next.
long rss_kib(pid_t pid) {
    std::istringstream in(slurp(fmt::format("/proc/{}/smaps_rollup", pid)));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("Rss:", 0) == 0) return std::stol(l.substr(4));
    return -1;
}

struct Tray {
    fs::path dir;
    Child host, tray;
    pid_t pid = 0;

    explicit Tray(const std::string& program) {
        char tmpl[] = "/tmp/bench-tray-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir / "home");
        SpawnOptions quiet;
        quiet.out = quiet.err = Stdio::Null;
        host = *veltrane::spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                 "200", "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
                                quiet);
        std::this_thread::sleep_for(500ms);
        SpawnOptions o = quiet;
        o.env = {"HOME=" + (dir / "home").string(), "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                 "VELTRANE_TEST_TRAY_STATE=" + (dir / "state.json").string(),
                 "TRAY_HARNESS_LOG=" + (dir / "log.txt").string(),
                 "VELTRANE_TEST_SPAWN_LOG=" + (dir / "spawn.log").string(),
                 "VELTRANE_UPDATE_URL=http://127.0.0.1:9/update.json", "VELTRANE_SERVER=http://127.0.0.1:9"};
        o.unset_env = {"VELTRANE_CONFIG"};
        // Onboarded: no welcome window in the way.
        fs::create_directories(dir / "home/Library/Application Support/Veltrane");
        std::ofstream(dir / "home/Library/Application Support/Veltrane/config.toml") << "onboarded = true\n";
        tray = *veltrane::spawn({"dbus-run-session", "--", program}, o);
        if (!wait_for([&] { return slurp(dir / "state.json").find("\"embedded\":true") != std::string::npos; }, 10s)) {
            std::fprintf(stderr, "the tray icon never embedded\n");
            std::exit(1);
        }
        const std::string s = slurp(dir / "state.json");
        pid = std::stoi(s.substr(s.find("\"pid\":") + 6));
    }
    ~Tray() {
        ::kill(pid, SIGTERM);
        (void)tray.wait_for(5s);
        host.kill();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::size_t standbys() const {
        return count_lines_starting(dir / "spawn.log", "--standby") + count_lines_starting(dir / "log.txt", "--standby");
    }
    std::size_t captures() const { return count_lines_starting(dir / "log.txt", "capture"); }
};

// Resident kB per mapped file (or [heap], [anon], ...) and the process's anonymous kB.
struct Footprint {
    std::vector<std::pair<long, std::string>> mappings;  // largest first
    long anonymous = 0;
    std::size_t shared_objects = 0;
};

Footprint footprint(pid_t pid) {
    Footprint f;
    std::map<std::string, long> by_name;
    std::istringstream in(slurp(fmt::format("/proc/{}/smaps", pid)));
    std::string current;
    for (std::string l; std::getline(in, l);) {
        const auto dash = l.find('-');
        if (dash != std::string::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(l[0])) &&
            l.find(' ') > dash) {
            std::istringstream fields(l);
            std::string range, perms, offset, dev, inode, name;
            fields >> range >> perms >> offset >> dev >> inode >> name;
            current = name.empty() ? "[anon]" : name;
        } else if (l.rfind("Rss:", 0) == 0) {
            by_name[current] += std::stol(l.substr(4));
        } else if (l.rfind("Anonymous:", 0) == 0) {
            f.anonymous += std::stol(l.substr(10));
        }
    }
    for (auto& [name, kb] : by_name) {
        f.mappings.emplace_back(kb, name);
        if (name.find(".so") != std::string::npos) ++f.shared_objects;
    }
    std::sort(f.mappings.rbegin(), f.mappings.rend());
    return f;
}

// The bare status icon, in the same tray host and X server as the tray.
struct BareIcon {
    Child session;
    pid_t pid = 0;

    explicit BareIcon(const fs::path& dir) {
        const fs::path pid_file = dir / "bare.pid";
        SpawnOptions o;
        o.out = o.err = Stdio::Null;
        o.env = {"HOME=" + (dir / "home").string(), "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
        session = *veltrane::spawn({"dbus-run-session", "--", std::string(VELTRANE_BINARY_DIR) + "/bin/bench_bare_status_icon",
                                    pid_file.string()},
                                   o);
        if (wait_for([&] { return !slurp(pid_file).empty(); }, 10s)) pid = std::stoi(slurp(pid_file));
        else std::fprintf(stderr, "the bare status icon never embedded\n");
    }
    ~BareIcon() {
        if (pid > 0) ::kill(pid, SIGTERM);
        (void)session.wait_for(5s);
    }
};

int idle(const std::string& program, int rounds) {
    std::vector<double> trays, bares;
    for (int round = 0; round < rounds; ++round) {
        Tray t(program);
        BareIcon bare(t.dir);
        std::this_thread::sleep_for(3s);  // start-up work (first standby, welcome check) settles
        const long hz = ::sysconf(_SC_CLK_TCK);
        const long before = cpu_ticks(t.pid);
        const auto start = Clock::now();
        // The update check's first pass comes 20 s after start: the idle moment follows it.
        std::this_thread::sleep_for(20s);
        const long used = cpu_ticks(t.pid) - before;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        const double tray_mb = rss_kib(t.pid) / 1024.0, bare_mb = bare.pid > 0 ? rss_kib(bare.pid) / 1024.0 : 0;
        trays.push_back(tray_mb);
        bares.push_back(bare_mb);
        std::printf("idle tray: %.3f %% of one core over %.0f s; resident %.1f MB (bare status icon %.1f MB, %+.1f MB)\n",
                    100.0 * used / hz / secs, secs, tray_mb, bare_mb, tray_mb - bare_mb);
        if (round + 1 < rounds) continue;
        const Footprint tray = footprint(t.pid), floor = footprint(bare.pid);
        std::printf("  tray: %.1f MB anonymous, %zu shared objects mapped (bare icon: %.1f MB, %zu)\n",
                    tray.anonymous / 1024.0, tray.shared_objects, floor.anonymous / 1024.0, floor.shared_objects);
        std::map<std::string, long> floor_kb;
        for (auto& [kb, name] : floor.mappings) floor_kb[name] = kb;
        std::printf("  largest mappings of the tray, kB resident (the bare icon's beside):\n");
        for (std::size_t i = 0; i < tray.mappings.size() && i < 16; ++i) {
            const auto& [kb, name] = tray.mappings[i];
            const auto other = floor_kb.find(name);
            std::printf("  %7ld %7s  %s\n", kb, other == floor_kb.end() ? "-" : std::to_string(other->second).c_str(),
                        name.c_str());
        }
    }
    if (rounds > 1)
        std::printf("median of %d: tray %.1f MB, bare status icon %.1f MB\n", rounds, median(trays), median(bares));
    return 0;
}

// The mean brightness of a few spots of the screen.
double brightness(Display* d) {
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    double sum = 0;
    int n = 0;
    for (int y : {h / 4, h / 2, 3 * h / 4})
        for (int x : {w / 4, w / 2, 3 * w / 4}) {
            XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
            if (!img) continue;
            const unsigned long p = XGetPixel(img, 0, 0);
            sum += ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
            ++n;
            XDestroyImage(img);
        }
    return n ? sum / n : 0;
}

void press_shortcut(Display* d) {
    const KeyCode super = XKeysymToKeycode(d, XK_Super_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                  nine = XKeysymToKeycode(d, XK_9);
    for (KeyCode k : {super, shift, nine}) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (KeyCode k : {nine, shift, super}) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XFlush(d);
}

void press_escape(Display* d) {
    const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, esc, True, CurrentTime);
    XTestFakeKeyEvent(d, esc, False, CurrentTime);
    XFlush(d);
}

int shortcut(const std::string& program, int rounds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    // A freshly started server pays extra for its first full-screen write: paint once first.
    (void)veltrane::run_capture({"xsetroot", "-solid", "#d0d0d0"});
    Tray t(program);
    std::vector<double> asked, dimmed;
    for (int i = 0; i < rounds; ++i) {
        const std::size_t standbys = t.standbys();
        std::this_thread::sleep_for(1500ms);  // the standby is ready: started, hidden, drawn once
        const double lit = brightness(d);
        const std::size_t captures = t.captures();
        const auto t0 = Clock::now();
        press_shortcut(d);
        bool dim = false, sent = false;
        wait_for([&] {
            if (!sent && t.captures() > captures) {
                sent = true;
                asked.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            if (!dim && brightness(d) < lit * 0.8) {
                dim = true;
                dimmed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            return dim;
        }, 3s);
        press_escape(d);
        if (!wait_for([&] { return t.standbys() > standbys; }, 10s)) {
            std::fprintf(stderr, "no new standby after round %d\n", i + 1);
            break;
        }
    }
    if (!asked.empty())
        std::printf("shortcut -> \"capture\" written to the standby: median %.1f ms (%zu rounds)\n", median(asked),
                    asked.size());
    if (!dimmed.empty())
        std::printf("shortcut -> dimmed frozen screen on the server: median %.1f ms (%zu rounds, %dx%d)\n",
                    median(dimmed), dimmed.size(), DisplayWidth(d, 0), DisplayHeight(d, 0));
    else
        std::printf("shortcut -> dimmed frozen screen: no dimmed screen seen (no capture overlay in this build?)\n");
    XCloseDisplay(d);
    return 0;
}

int overlay_only(const std::string& program, int rounds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    (void)veltrane::run_capture({"xsetroot", "-solid", "#d0d0d0"});
    std::vector<double> dimmed;
    for (int i = 0; i < rounds; ++i) {
        SpawnOptions o;
        o.in = Stdio::Pipe;
        o.out = o.err = Stdio::Null;
        auto standby = veltrane::spawn({program, "--standby"}, o);
        if (!standby) return 1;
        std::this_thread::sleep_for(1500ms);
        const double lit = brightness(d);
        const auto t0 = Clock::now();
        (void)standby->write_stdin("capture\n");
        if (wait_for([&] { return brightness(d) < lit * 0.8; }, 3s))
            dimmed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        press_escape(d);
        if (!standby->wait_for(5s)) standby->kill();
    }
    if (!dimmed.empty())
        std::printf("\"capture\" -> dimmed frozen screen on the server: median %.1f ms (%zu rounds, %dx%d)\n",
                    median(dimmed), dimmed.size(), DisplayWidth(d, 0), DisplayHeight(d, 0));
    else
        std::printf("\"capture\" -> dimmed frozen screen: none seen\n");
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "idle";
    const std::string program = argc > 2 ? argv[2] : std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";
    veltrane::ignore_sigpipe();
    if (mode == "idle") return idle(program, argc > 3 ? std::atoi(argv[3]) : 1);
    if (mode == "shortcut") return shortcut(program, argc > 3 ? std::atoi(argv[3]) : 15);
    if (mode == "overlay") return overlay_only(program, argc > 3 ? std::atoi(argv[3]) : 15);
    std::fprintf(stderr, "usage: bench_tray idle|shortcut|overlay [PROGRAM] [ROUNDS]\n");
    return 2;
}
