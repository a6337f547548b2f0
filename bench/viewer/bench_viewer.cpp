// Whole-process timings and footprint of the viewer windows, run under an X server of its own:
//   scripts/with-xvfb build-test/bin/bench_viewer history     (1920 × 1080 screen)
//   VELTRANE_XVFB_SCREEN=5120x2880x24 scripts/with-xvfb build-test/bin/bench_viewer pin
//   scripts/with-xvfb build-test/bin/bench_viewer thumb
//   scripts/with-xvfb build-test/bin/bench_viewer history-memory   (100 and 10,000 entries, twelve 16384² pictures)
// BENCH_VELTRANE names another build's `veltrane` to measure (an older one, for a before/after).
// Each exec'd window writes the UI log of the test build, which marks its frames; the map is seen
// through the X server's MapNotify on the root window; scrolling and wheel turns go through XTest.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "capture/history.h"
#include "image/codec.h"
#include "platform/xlib.h"
#include "fixture/png_rows.h"
#include "screenshot.h"

#include <X11/extensions/XTest.h>

#include "bench_stats.h"

namespace {

using veltrane::bench::median;

using namespace veltrane;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Uses the steady clock, so a change of the system time during a run can't bend a figure.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Finds a program that sits in the same directory as this executable. readlink writes no
// terminator, so the string is built from the returned length; if the call fails, the directory is
// empty and the bare name is returned.
std::string bin(const char* name) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return (fs::path(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0)).parent_path() / name).string();
}

// A missing file counts as 0 bytes. The benchmarks lean on that: a size above 0 means the window
// has logged its first frame, and a size that changed means another frame.
std::size_t log_size(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Polls until the predicate holds (every 0.2 ms); false after the time-out.
bool wait_for(const std::function<bool()>& pred, double timeout_ms) {
    // The predicate is tried before the clock is looked at, so it runs at least once, and a slow
    // one can overrun the time-out by its own length.
    const auto start = Clock::now();
    while (!pred()) {
        if (ms_since(start) > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Reads the whole log again on each call, so the cost grows with the number of frames.
std::vector<json> log_lines(const fs::path& p) {
    std::vector<json> out;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);) {
        // Parsing without exceptions lets a line that is still being written be dropped; a later
        // poll reads it whole.
        auto j = json::parse(l, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

// The key carries its colon and must start the line. std::stol skips the blanks after it and stops
// at the unit, so "VmRSS:   5120 kB" gives 5120. The result is 0 when the process is gone or has
// no such line.
long status_kb(pid_t pid, const char* key) {
    std::ifstream f(fmt::format("/proc/{}/status", pid));
    for (std::string l; std::getline(f, l);)
        if (l.rfind(key, 0) == 0) return std::stol(l.substr(std::strlen(key)));
    return 0;
}
long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS:"); }
// The process's peak resident size so far.
long peak_kb(pid_t pid) { return status_kb(pid, "VmHWM:"); }

// The program measured: this build's, or the one BENCH_VELTRANE names.
std::string veltrane_bin() {
    // An empty value counts as unset. The bare window used for comparison still comes from the
    // viewer_runner beside this program.
    const char* other = std::getenv("BENCH_VELTRANE");
    return other != nullptr && *other != '\0' ? std::string(other) : bin("veltrane");
}

// User plus system time of the process, in milliseconds.
double cpu_ms(pid_t pid) {
    std::ifstream f(fmt::format("/proc/{}/stat", pid));
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so splitting starts after the last one. Skipping ") " makes fields[0] the third
    // field of the file; user time, the 14th, is then at index 11 and system time, the 15th, at
    // 12.
    const auto close = s.rfind(')');
    std::vector<std::string> fields;
    std::string cur;
    for (std::size_t i = close + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    // The kernel counts in clock ticks. At 100 ticks a second, 7 user and 3 system ticks make 100
    // ms, and no difference below 10 ms can be seen.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) * 1000.0 / ticks;
}

// Waits for the next window mapped on the screen; its id, 0 on time-out.
Window wait_map(Display* dpy, double timeout_ms) {
    // The caller must have selected SubstructureNotifyMask on the root window and emptied the
    // event queue before it starts the program; otherwise no event comes, or an earlier window's
    // is returned. XPending doesn't block, so the time-out holds on a silent server. Events of
    // other types are thrown away.
    const auto start = Clock::now();
    while (ms_since(start) < timeout_ms) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify) return ev.xmap.window;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

// A home folder of its own for the measured program, deleted with the object. The path depends
// only on the process id, so two of these must not be alive at once: the second would wipe the
// first. `root` has to stay the first member, because the other two are built from it.
struct Home {
    fs::path root = fs::temp_directory_path() / fmt::format("veltrane-bench-viewer-{}", ::getpid());
    fs::path history = root / "Library" / "Application Support" / "Veltrane" / "history";
    fs::path log = root / "ui.log";
    Home() {
        // A run that died before its destructor may have left a folder under the same process id,
        // and its entries would be counted with the new ones.
        fs::remove_all(root);
        fs::create_directories(history);
    }
    ~Home() { fs::remove_all(root); }
    std::vector<std::string> env() const {
        return {"HOME=" + root.string(), "VELTRANE_TEST_UI_LOG=" + log.string(), "VELTRANE_THEME=light"};
    }
};

// Callers needn't check for failure: if the program can't be spawned, this prints the error and
// ends the whole benchmark with status 1.
Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, Stdio in = Stdio::Null,
            Stdio out = Stdio::Null) {
    SpawnOptions o;
    o.env = env;
    o.in = in;
    o.out = out;
    auto c = spawn(argv, o);
    if (!c) {
        std::fprintf(stderr, "couldn't start %s: %s\n", argv[0].c_str(), c.error().full().c_str());
        std::exit(1);
    }
    return std::move(*c);
}

// The wait comes after the kill so that the process is gone before the caller removes its log or
// its home folder.
void end(Child& c) {
    c.kill();
    c.wait();
}

// A bare hidden GLFW + OpenGL window's resident memory, in kB.
long bare_window_kb() {
    Child c = start({bin("viewer_runner")}, {}, Stdio::Pipe, Stdio::Pipe);
    // The read below is only a signal: it blocks until the runner writes to its stdout or closes
    // it, and the bytes aren't looked at.
    char buf[16] = {};
    (void)::read(c.stdout_fd(), buf, sizeof buf);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long kb = rss_kb(c.pid());
    // Nothing kills the runner, so closing its stdin is what lets the wait return. The memory has
    // to be read before this, while the window still exists.
    c.close_stdin();
    c.wait();
    return kb;
}

// ---- Recent screenshots ------------------------------------------------------------------------

int bench_history(Display* dpy) {
    constexpr int kEntries = 100;
    Home home;
    // Every capture its own picture (a different offset of the synthetic screen), so no file
    // decodes faster than a real one would.
    const Image shot = bench::synthetic_screenshot(1920 + kEntries, 1080);
    for (int i = 0; i < kEntries; ++i) {
        // The source is 100 columns wider than a capture, so the last crop, at offset 99, still
        // fits: it takes columns 99 to 2018 of 2020.
        const Image img = crop_image(shot, static_cast<std::uint32_t>(i), 0, 1920, 1080);
        const fs::path png = home.history / fmt::format("20261219-{:06d}-000.png", 100000 + i);
        if (!write_png_file(img, png)) return 1;
        // Entries 0, 3, 6 and so on up to 99 get a link, 34 in all, so the list holds both kinds.
        if (i % 3 == 0) write_history_link(png, fmt::format("https://v.example/q/{}", i), std::nullopt);
    }
    const long bare = bare_window_kb();

    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    // True discards the events already queued, so that wait_map can't take an earlier window's
    // MapNotify for this one's.
    XSync(dpy, True);
    const auto t0 = Clock::now();
    Child c = start({veltrane_bin(), "--history"}, home.env());
    const Window win = wait_map(dpy, 5000);
    const double mapped = ms_since(t0);
    wait_for([&] { return log_size(home.log) > 0; }, 5000);
    const double first = ms_since(t0);

    // The visible thumbnails: every tile drawn in a frame shows its thumbnail.
    double visible = -1, all = -1;
    wait_for(
        [&] {
            // Each poll judges only the newest frame and notes the time at which a state is first
            // seen. A figure that is never reached stays at -1.
            const auto lines = log_lines(home.log);
            if (lines.empty()) return false;
            const json& last = lines.back();
            // `tiles` keeps a frame without any image area from passing as complete, since `every`
            // starts out true. With nine tiles of which eight show a thumbnail, `every` ends false
            // and the wait goes on.
            bool tiles = false, every = true;
            for (const auto& it : last["items"]) {
                if (it["kind"] == "image_area") {
                    tiles = true;
                    every = every && it["text"] == "thumbnail";
                }
                // The counter reads "100/100" once all entries are done; the test on `all` keeps
                // the first time it was seen.
                if (it["kind"] == "thumbnails" && it["text"] == fmt::format("{}/{}", kEntries, kEntries) && all < 0)
                    all = ms_since(t0);
            }
            if (tiles && every && visible < 0) visible = ms_since(t0);
            return visible >= 0 && all >= 0;
        },
        15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss = rss_kb(c.pid());

    // Idle: no frames, no CPU.
    const double cpu0 = cpu_ms(c.pid());
    // The log grows with each frame, so an unchanged size after the two seconds means that none
    // was drawn.
    const std::size_t log0 = log_size(home.log);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle_cpu = cpu_ms(c.pid()) - cpu0;
    const bool idle_frames = log_size(home.log) != log0;

    // Scrolling with twelve tiles in view: a taller window (4 rows of 3 tiles).
    XResizeWindow(dpy, win, 940, 1000);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Window root_ret, child_ret;
    int wx = 0, wy = 0;
    unsigned ww = 0, wh = 0, bw = 0, depth = 0;
    XGetGeometry(dpy, win, &root_ret, &wx, &wy, &ww, &wh, &bw, &depth);
    int ax = 0, ay = 0;
    // XTest places the pointer in root coordinates, so the window's own origin is translated to
    // the root first.
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &ax, &ay, &child_ret);
    // 470 is the middle of the 940-pixel width set above; BENCH_EDGE puts the pointer 10 pixels
    // from the left edge instead.
    XTestFakeMotionEvent(dpy, -1, ax + (getenv("BENCH_EDGE") ? 10 : 470), ay + 600, 0);
    XSync(dpy, False);
    // If the pointer's arrival causes a frame, it must reach the log now, or it would be timed as
    // the first click's.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> scroll;
    std::size_t tiles_in_view = 0;
    for (int i = 0; i < 40; ++i) {
        // X reports the wheel as buttons 5 (down) and 4 (up). The clicks go ten down, ten up, ten
        // down, ten up, so the list isn't driven steadily to its end.
        const unsigned button = (i / 10) % 2 == 0 ? 5 : 4;
        // The size is taken before the click is sent; read afterwards, it could already include
        // the frame being waited for.
        const std::size_t before = log_size(home.log);
        const auto t = Clock::now();
        XTestFakeButtonEvent(dpy, button, True, 0);
        XTestFakeButtonEvent(dpy, button, False, 0);
        XFlush(dpy);
        // A click that brings no frame within a second adds no sample, so the median may rest on
        // fewer than 40.
        if (wait_for([&] { return log_size(home.log) != before; }, 1000)) scroll.push_back(ms_since(t));
        if (getenv("BENCH_VERBOSE")) std::fprintf(stderr, "scroll %d: %.1f ms\n", i, scroll.empty() ? -1.0 : scroll.back());
        // Lets any further frames of this click reach the log before the next one notes its size.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    {
        const auto lines = log_lines(home.log);
        if (!lines.empty())
            for (const auto& it : lines.back()["items"])
                if (it["kind"] == "tile") ++tiles_in_view;
    }
    if (getenv("BENCH_VERBOSE"))
        for (const auto& line : log_lines(home.log))
            for (const auto& it : line["items"])
                if (it["kind"] == "list") std::fprintf(stderr, "frame %d scroll %s\n", line["frame"].get<int>(), it["text"].get<std::string>().c_str());
    end(c);

    std::printf("history, %d entries of 1920 x 1080\n", kEntries);
    std::printf("  mapped                 %7.1f ms after exec\n", mapped);
    std::printf("  first frame            %7.1f ms after exec (target 200)\n", first);
    std::printf("  visible thumbnails     %7.1f ms after exec (target 700)\n", visible);
    std::printf("  all thumbnails         %7.1f ms after exec (target 1000)\n", all);
    // For example, 153,600 kB resident against 102,400 kB for the bare window leaves 51,200 kB,
    // which is 50 MB, or 0.50 MB for each of the 100 entries.
    std::printf("  resident               %7.1f MB, bare hidden window %.1f MB: %.2f MB per entry (target 0.5)\n",
                rss / 1024.0, bare / 1024.0, (rss - bare) / 1024.0 / kEntries);
    std::printf("  idle 2 s               %7.1f ms CPU, %s\n", idle_cpu, idle_frames ? "frames drawn" : "no frames");
    std::printf("  scroll frame           %7.1f ms median, %.1f ms max, %zu tiles in view (target 8)\n",
                median(scroll), scroll.empty() ? 0.0 : *std::max_element(scroll.begin(), scroll.end()),
                tiles_in_view);
    return 0;
}

// ---- Recent screenshots: memory over big folders --------------------------------------------------

// A big capture written row by row (flat panels, as a screen mostly is), never held whole.
bool write_big_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    return veltrane::testing::write_png_rows(path, w, h, [w](std::uint32_t y, std::uint8_t* row) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // A chequerboard of 700 × 450 panels. Pixel (0, 0) is light; pixel (700, 0) has the
            // sum 1 + 0, which is odd, and gets the colour 40, 110, 160.
            const bool panel = ((x / 700) + (y / 450)) % 2 == 0;
            std::uint8_t* p = row + std::size_t(x) * 4;
            // The remainders keep the sums within a byte: red reaches at most 40 + 8 × 20 = 200
            // and green 90 + 6 × 20 = 210.
            p[0] = panel ? 236 : std::uint8_t(40 + (y / 450) % 9 * 20);
            p[1] = panel ? 238 : std::uint8_t(90 + (x / 700) % 7 * 20);
            p[2] = panel ? 242 : 160;
            p[3] = 255;
        }
    });
}

// `count` entries: `distinct` different 1920 × 1080 captures, the others hard links to them (the
// decoder meets a file of its own each time; the disk holds only the distinct ones).
bool fill_history(const Home& home, int count, int distinct) {
    // One extra column for each distinct capture, so that every crop offset below `distinct` fits.
    // `distinct` must be at least 1 when there are links to make, as it is the divisor below.
    const Image shot = bench::synthetic_screenshot(1920 + static_cast<std::uint32_t>(distinct), 1080);
    std::vector<fs::path> originals;
    for (int i = 0; i < count; ++i) {
        // The running number fills the last six digits, so entry 0 is 20261001-000000-000.png and
        // entry 9999 is 20261001-009999-000.png. Names must differ, or a link would fail on an
        // existing file.
        const fs::path png = home.history / fmt::format("2026{:04d}-{:06d}-000.png", 1001 + i / 86400 % 300, i % 86400);
        if (i < distinct) {
            if (!write_png_file(crop_image(shot, static_cast<std::uint32_t>(i), 0, 1920, 1080), png)) return false;
            originals.push_back(png);
        } else {
            std::error_code ec;
            // By now `originals` holds exactly `distinct` paths, so the index is in range: with
            // 100 distinct captures, entry 250 links to number 50.
            fs::create_hard_link(originals[static_cast<std::size_t>(i % distinct)], png, ec);
            if (ec) return false;
        }
        if (i % 3 == 0) write_history_link(png, fmt::format("https://v.example/q/{}", i), std::nullopt);
    }
    return true;
}

// Check `stopped` first: a run that passed the cap leaves the figures it didn't get to at their
// defaults, and a 0 there isn't a measurement.
struct MemoryRun {
    bool stopped = false;      // passed the cap and was killed
    double stopped_at = 0;     // ms after exec
    double shown = -1;         // every tile in view shows its thumbnail, ms after exec
    long opened_kb = 0;        // resident once the tiles in view show their thumbnails
    long scrolled_kb = 0;      // resident 5 s after scrolling down the list
    long peak_kb = 0;          // the peak resident size over the whole run
    std::vector<double> scroll_ms;  // each wheel click to its frame
};

// Opens the window over the folder and follows its resident size, killing it above the cap.
// With `every`, waits at the end for that many thumbnails.
MemoryRun measure_history(Display* dpy, const Home& home, int scroll_clicks, double timeout_ms, int every = 0) {
    constexpr long kCapKb = 3L << 20;  // 3 GB: the machine is shared
    MemoryRun run;
    // all_shown trusts the last line of the log, which must not come from an earlier window on the
    // same home.
    fs::remove(home.log);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);
    const auto t0 = Clock::now();
    Child c = start({veltrane_bin(), "--history"}, home.env());
    const Window win = wait_map(dpy, 10000);
    // wait_for with a memory check on each poll. It returns true when the predicate holds and also
    // when the cap is passed, so callers must look at run.stopped before they believe the result.
    auto watch = [&](const std::function<bool()>& pred, double ms) {
        return wait_for(
            [&] {
                const long kb = rss_kb(c.pid());
                // The kernel's own peak catches growth that came and went between two polls.
                run.peak_kb = std::max({run.peak_kb, kb, peak_kb(c.pid())});
                if (kb > kCapKb) {
                    run.stopped = true;
                    run.stopped_at = ms_since(t0);
                    return true;
                }
                return pred();
            },
            ms);
    };
    auto all_shown = [&] {
        const auto lines = log_lines(home.log);
        if (lines.empty()) return false;
        // This `every` is a flag local to the lambda and hides the thumbnail count passed to the
        // function.
        bool tiles = false, every = true;
        for (const auto& it : lines.back()["items"])
            if (it["kind"] == "image_area") {
                tiles = true;
                every = every && it["text"] == "thumbnail";
            }
        return tiles && every;
    };
    // Polling the log is costly with big logs: look every 20 ms.
    auto paced = [&](const std::function<bool()>& pred) {
        // Starting a second in the past lets the first poll look at once. `last` is copied into
        // the returned closure because the local is gone when paced returns. Memory is still
        // sampled on every poll; only the log is read less often.
        auto last = Clock::now() - std::chrono::seconds(1);
        return [&, pred, last]() mutable {
            if (ms_since(last) < 20) return false;
            last = Clock::now();
            return pred();
        };
    };
    watch(paced(all_shown), timeout_ms);
    if (!run.stopped) {
        run.shown = ms_since(t0);
        // A predicate that never holds turns watch into a pause that keeps sampling memory. The
        // cap can be passed during it, which is why `stopped` is tested again below.
        watch([] { return false; }, 1000);
    }
    if (!run.stopped) {
        run.opened_kb = rss_kb(c.pid());
        int ax = 0, ay = 0;
        Window child_ret;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &ax, &ay, &child_ret);
        XTestFakeMotionEvent(dpy, -1, ax + 470, ay + 400, 0);
        XSync(dpy, False);
        // All clicks go down, so the window keeps meeting entries it hasn't shown yet until the
        // list ends.
        for (int i = 0; i < scroll_clicks && !run.stopped; ++i) {
            const std::size_t before = log_size(home.log);
            const auto t = Clock::now();
            XTestFakeButtonEvent(dpy, 5, True, 0);
            XTestFakeButtonEvent(dpy, 5, False, 0);
            XFlush(dpy);
            // Passing the cap also makes watch return true, and that moment must not be recorded
            // as a scroll frame.
            if (watch([&] { return log_size(home.log) != before; }, 1000) && !run.stopped)
                run.scroll_ms.push_back(ms_since(t));
            watch([] { return false; }, 15);
        }
    }
    if (!run.stopped) {
        // Scrolling brought other tiles into view, so their thumbnails are waited for again before
        // the final size is read.
        watch(paced(all_shown), timeout_ms);
        if (every > 0) {
            const std::string done = fmt::format("{}/{}", every, every);
            watch(paced([&] {
                      const auto lines = log_lines(home.log);
                      if (lines.empty()) return false;
                      for (const auto& it : lines.back()["items"])
                          if (it["kind"] == "thumbnails" && it["text"] == done) return true;
                      return false;
                  }),
                  timeout_ms);
        }
        // A while longer: a window that keeps decoding keeps growing.
        watch([] { return false; }, 5000);
        run.scrolled_kb = rss_kb(c.pid());
        // Takes in a peak reached since the last poll. It has to be read while the process is
        // still alive.
        run.peak_kb = std::max(run.peak_kb, peak_kb(c.pid()));
    }
    // The cap only sets a flag; the process is killed here, for stopped and finished runs alike.
    end(c);
    return run;
}

std::string mb(long kb) { return fmt::format("{:7.1f} MB", kb / 1024.0); }

void print_run(const char* what, const MemoryRun& r) {
    if (r.stopped) {
        std::printf("  %-28s passed 3 GB %.1f s after exec and was stopped (peak seen %s)\n", what,
                    r.stopped_at / 1000.0, mb(r.peak_kb).c_str());
        return;
    }
    std::printf("  %-28s opened %s, after scrolling %s, peak %s; tiles in view shown %.0f ms after exec\n", what,
                mb(r.opened_kb).c_str(), mb(r.scrolled_kb).c_str(), mb(r.peak_kb).c_str(), r.shown);
    // A run without wheel clicks has no samples, and max_element on an empty list would give
    // nothing to dereference.
    if (!r.scroll_ms.empty())
        std::printf("  %-28s scroll frame %.1f ms median, %.1f ms max\n", "", median(r.scroll_ms),
                    *std::max_element(r.scroll_ms.begin(), r.scroll_ms.end()));
}

int bench_history_memory(Display* dpy) {
    const long bare = bare_window_kb();
    std::printf("history memory (%s)\n", veltrane_bin().c_str());
    std::printf("  bare hidden window           %s\n", mb(bare).c_str());
    // Declared outside the blocks because the comparisons at the end need all three. Each block
    // ends the life of its Home before the next is built, since they share one path.
    MemoryRun hundred, many, huge;
    {
        Home home;
        if (!fill_history(home, 100, 100)) return 1;
        hundred = measure_history(dpy, home, 40, 20000);
        print_run("100 entries of 1920 x 1080", hundred);
    }
    {
        Home home;
        // 100 captures are written and the other 9,900 entries are links to them.
        if (!fill_history(home, 10000, 100)) return 1;
        many = measure_history(dpy, home, 200, 30000);
        print_run("10,000 entries", many);
    }
    {
        Home home;
        const fs::path first = home.history / "20260101-000000-000.png";
        if (!write_big_png(first, 16384, 16384)) return 1;
        // Eleven links besides the first file make the twelve pictures whose "12/12" is waited for
        // below.
        for (int i = 1; i < 12; ++i) {
            std::error_code ec;
            fs::create_hard_link(first, home.history / fmt::format("20260101-0000{:02d}-000.png", i), ec);
            if (ec) return 1;
        }
        huge = measure_history(dpy, home, 0, 120000, 12);
        print_run("twelve 16384 x 16384", huge);
    }
    if (!hundred.stopped)
        std::printf("  100 entries: %.2f MB per entry above the bare window (target 0.5)\n",
                    (hundred.opened_kb - bare) / 1024.0 / 100);
    if (!hundred.stopped && !many.stopped)
        std::printf("  10,000 entries: %+.1f MB against 100 at their peaks (target +50)\n",
                    (many.peak_kb - hundred.peak_kb) / 1024.0);
    if (!huge.stopped) std::printf("  twelve 16384 x 16384: peak %s (target 1.5 GB)\n", mb(huge.peak_kb).c_str());
    return 0;
}

// ---- Pin ---------------------------------------------------------------------------------------

int bench_pin(Display* dpy) {
    Home home;
    const fs::path png = home.history / "pin.png";
    if (!write_png_file(bench::synthetic_screenshot(5120, 2880), png)) return 1;
    std::vector<double> maps, painted;
    std::vector<double> resize;
    for (int run = 0; run < 3; ++run) {
        // All runs share one home, and the search below goes through the whole log, so an old line
        // would end the wait at once.
        fs::remove(home.log);
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
        XSync(dpy, True);
        const auto t0 = Clock::now();
        Child c = start({veltrane_bin(), "--pin", png.string()}, home.env());
        const Window win = wait_map(dpy, 5000);
        maps.push_back(ms_since(t0));
        // The first frame that paints the picture at its exact size.
        wait_for(
            [&] {
                // Looks through all frames and not just the last, as the one that painted the
                // exact picture may already have been followed by others.
                for (const auto& line : log_lines(home.log))
                    for (const auto& it : line["items"])
                        if (it["kind"] == "picture" && it["text"] == "exact") return true;
                return false;
            },
            5000);
        painted.push_back(ms_since(t0));
        // The wheel is measured in the first run only; the other two add map and paint times.
        if (run == 0) {
            int ax = 0, ay = 0;
            Window child_ret;
            XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &ax, &ay, &child_ret);
            XTestFakeMotionEvent(dpy, -1, ax + 200, ay + 200, 0);
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < 20; ++i) {
                // Down and up alternate, so the clicks cancel out in pairs and the window's size
                // doesn't drift in one direction.
                const unsigned button = i % 2 == 0 ? 5 : 4;
                const std::size_t before = log_size(home.log);
                const auto t = Clock::now();
                XTestFakeButtonEvent(dpy, button, True, 0);
                XTestFakeButtonEvent(dpy, button, False, 0);
                XFlush(dpy);
                if (wait_for([&] { return log_size(home.log) != before; }, 2000)) resize.push_back(ms_since(t));
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        }
        end(c);
    }
    std::printf("pin, 5120 x 2880 capture on a %d x %d screen\n", DisplayWidth(dpy, DefaultScreen(dpy)),
                DisplayHeight(dpy, DefaultScreen(dpy)));
    std::printf("  mapped                 %7.1f ms after exec, median of 3 (target 400)\n", median(maps));
    std::printf("  picture painted        %7.1f ms after exec, median of 3\n", median(painted));
    std::printf("  wheel-resize frame     %7.1f ms median, %.1f ms max (target 16)\n", median(resize),
                resize.empty() ? 0.0 : *std::max_element(resize.begin(), resize.end()));
    return 0;
}

// ---- Thumbnail ---------------------------------------------------------------------------------

int bench_thumb(Display* dpy) {
    Home home;
    const fs::path png = home.history / "thumb.png";
    if (!write_png_file(bench::synthetic_screenshot(1920, 1080), png)) return 1;
    std::vector<double> maps, painted;
    for (int run = 0; run < 5; ++run) {
        // The first frame is recognised by a log that is no longer empty, so each run must begin
        // without one.
        fs::remove(home.log);
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
        XSync(dpy, True);
        const auto t0 = Clock::now();
        Child c = start({veltrane_bin(), "--thumb", png.string()}, home.env());
        wait_map(dpy, 5000);
        maps.push_back(ms_since(t0));
        wait_for([&] { return log_size(home.log) > 0; }, 5000);
        painted.push_back(ms_since(t0));
        end(c);
    }
    std::printf("thumbnail, 1920 x 1080 capture\n");
    std::printf("  mapped                 %7.1f ms after exec, median of 5 (target 200)\n", median(maps));
    std::printf("  first frame            %7.1f ms after exec, median of 5\n", median(painted));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "history";
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "bench_viewer: no X server (run it under scripts/with-xvfb)\n");
        return 1;
    }
    // A fresh X server pays for its first full-screen write: paint the screen once first.
    {
        // The runner is started and ended as in bare_window_kb, but nothing is measured: the first
        // start of an OpenGL window is spent here, outside the timings.
        Child c = start({bin("viewer_runner")}, {}, Stdio::Pipe, Stdio::Pipe);
        char buf[16] = {};
        (void)::read(c.stdout_fd(), buf, sizeof buf);
        c.close_stdin();
        c.wait();
        // Setting the background doesn't repaint anything; the clear does the full-screen write,
        // and XSync waits until the server has handled it.
        XSetWindowBackground(dpy, DefaultRootWindow(dpy), WhitePixel(dpy, DefaultScreen(dpy)));
        XClearWindow(dpy, DefaultRootWindow(dpy));
        XSync(dpy, False);
    }
    // Stays 1 for a name that matches none of the benchmarks, so a mistyped argument ends with a
    // failure status.
    int status = 1;
    if (what == "history") status = bench_history(dpy);
    else if (what == "pin") status = bench_pin(dpy);
    else if (what == "thumb") status = bench_thumb(dpy);
    else if (what == "history-memory") status = bench_history_memory(dpy);
    XCloseDisplay(dpy);
    return status;
}
