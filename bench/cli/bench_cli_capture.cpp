// `veltrane-cli capture` against `scrot` saving the same screen, each as a whole process, taken
// in turns. Run it under an X server of the wanted size:
//   VELTRANE_XVFB_SCREEN=5120x2880x24 scripts/with-xvfb build/bin/bench_cli_capture [rounds]
// The root window first gets a busy picture (UI, text, a photo-like region) so that the PNG
// encoders have real work.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "screenshot.h"
#include "fixture/fixture_server.h"

// Last: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

using namespace veltrane;

namespace {

bool paint_root(Display* dpy) {
    const int scr = DefaultScreen(dpy);
    const auto w = std::uint32_t(DisplayWidth(dpy, scr)), h = std::uint32_t(DisplayHeight(dpy, scr));
    const Image picture = bench::synthetic_screenshot(w, h);
    Visual* visual = DefaultVisual(dpy, scr);
    if (DefaultDepth(dpy, scr) != 24) return false;
    // 24-bit TrueColor: each pixel a 32-bit 0x00RRGGBB word.
    auto* data = static_cast<char*>(std::malloc(std::size_t(w) * h * 4));
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const std::uint8_t* p = picture.rgba.data() + i * 4;
        reinterpret_cast<std::uint32_t*>(data)[i] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
    XImage* img = XCreateImage(dpy, visual, 24, ZPixmap, 0, data, w, h, 32, 0);
    const Window root = DefaultRootWindow(dpy);
    const Pixmap pix = XCreatePixmap(dpy, root, w, h, 24);
    GC gc = XCreateGC(dpy, pix, 0, nullptr);
    XPutImage(dpy, pix, gc, img, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(dpy, root, pix);
    XClearWindow(dpy, root);
    XSync(dpy, False);
    XFreeGC(dpy, gc);
    XDestroyImage(img);  // frees data
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X server (run under scripts/with-xvfb)\n");
        return 1;
    }
    if (!paint_root(dpy)) {
        std::fprintf(stderr, "the screen is not 24-bit TrueColor\n");
        return 1;
    }
    std::printf("screen %dx%d\n", DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)));

    testing::TempDir home;
    const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                          "VELTRANE_CONFIG=" + (home.path() / "config.toml").string()};
    std::vector<double> ours, theirs, our_cpu, their_cpu;
    std::uintmax_t our_size = 0, their_size = 0;
    for (int i = 0; i < rounds; ++i) {
        auto a = bench::run_timed({bench::cli_path(), "capture"}, env);
        if (a.run.status != 0) {
            std::fprintf(stderr, "veltrane-cli capture failed: %s", a.run.err.c_str());
            return 1;
        }
        const std::string saved = a.run.out.substr(0, a.run.out.find('\n'));
        our_size = std::filesystem::file_size(saved);
        std::filesystem::remove(saved);
        const auto scrot_file = home.path() / "scrot.png";
        auto b = bench::run_timed({"scrot", "-o", scrot_file.string()});
        if (b.run.status != 0) {
            std::fprintf(stderr, "scrot failed: %s", b.run.err.c_str());
            return 1;
        }
        their_size = std::filesystem::file_size(scrot_file);
        ours.push_back(a.ms);
        theirs.push_back(b.ms);
        our_cpu.push_back(a.cpu_ms);
        their_cpu.push_back(b.cpu_ms);
        std::printf("round %d: veltrane-cli %.0f ms (CPU %.0f ms), scrot %.0f ms (CPU %.0f ms)\n", i, a.ms, a.cpu_ms, b.ms,
                    b.cpu_ms);
    }
    const double m_ours = bench::median(ours), m_theirs = bench::median(theirs);
    std::printf("median: veltrane-cli capture %.0f ms (%.1f MB), scrot %.0f ms (%.1f MB), ratio %.2f\n", m_ours,
                our_size / 1e6, m_theirs, their_size / 1e6, m_ours / m_theirs);
    // CPU time is steadier than wall time on a loaded machine, but says nothing of the threads' overlap.
    std::printf("median CPU time: veltrane-cli %.0f ms, scrot %.0f ms\n", bench::median(our_cpu), bench::median(their_cpu));
    XCloseDisplay(dpy);
    return 0;
}
