// Peak memory of annotating and of reading text, against the size of the picture.
//
//   bench_memory [WIDTHxHEIGHT...]      (default: 5120x2880 16384x16384)
//
// Each case runs in a child process of its own, so its peak resident size (ru_maxrss) is its
// own: the picture is made first, then the work runs on it. A figure of 2.0 × RGBA means the
// work needed as much again as the picture itself.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "annotate/render.h"
#include "textread/textread.h"

namespace {

using namespace veltrane;

// A light page with some dark blocks: what a tall screenshot of a document looks like.
Image page(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = img.pixel(0, y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const bool ink = (y / 24) % 3 == 0 && (x / 16) % 5 != 4 && x % 700 < 600;
            const std::uint8_t v = ink ? 40 : 245;
            p[0] = v;
            p[1] = v;
            p[2] = std::uint8_t(v + (x & 7));
            p[3] = 255;
        }
    }
    return img;
}

struct Case {
    const char* name;
    std::function<void(const Image&)> run;
};

// Runs the case in a child and prints its line there: peak resident size and time.
void run_in_child(std::uint32_t w, std::uint32_t h, const Case& c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const Image img = page(w, h);
        const auto t0 = std::chrono::steady_clock::now();
        c.run(img);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        struct rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        const double rgba_mb = double(w) * h * 4 / 1048576.0, peak_mb = double(ru.ru_maxrss) / 1024.0;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        std::printf("%-12s %-36s %10.0f %8.2f %9.2f\n", size.c_str(), c.name, peak_mb, peak_mb / rgba_mb, s);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-12ux%u %-36s failed\n", w, h, c.name);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (int i = 1; i < argc; ++i) {
        unsigned w = 0, h = 0;
        if (std::sscanf(argv[i], "%ux%u", &w, &h) != 2 || !w || !h) {
            std::fprintf(stderr, "usage: bench_memory [WIDTHxHEIGHT...]\n");
            return 2;
        }
        sizes.emplace_back(w, h);
    }
    if (sizes.empty()) sizes = {{5120, 2880}, {16384, 16384}};

    const Case cases[] = {
        {"picture only", [](const Image&) {}},
        {"annotate: full blur + spotlight",
         [](const Image& img) {
             const float w = float(img.width), h = float(img.height);
             auto out = render_annotations(img, {Blur{{0, 0, w, h}}, Spotlight{{w / 4, h / 4, w / 2, h / 2}}},
                                           std::max(img.width, img.height));
             if (!out) std::exit(1);
         }},
        {"annotate: full blur",
         [](const Image& img) {
             auto out = render_annotations(img, {Blur{{0, 0, float(img.width), float(img.height)}}},
                                           std::max(img.width, img.height));
             if (!out) std::exit(1);
         }},
        {"annotate: spotlight",
         [](const Image& img) {
             const float w = float(img.width), h = float(img.height);
             auto out = render_annotations(img, {Spotlight{{w / 4, h / 4, w / 2, h / 2}}}, std::max(img.width, img.height));
             if (!out) std::exit(1);
         }},
        {"annotate: full pixelation",
         [](const Image& img) {
             auto out = render_annotations(img, {Redact{{0, 0, float(img.width), float(img.height)}}},
                                           std::max(img.width, img.height));
             if (!out) std::exit(1);
         }},
        {"read text: QR codes", [](const Image& img) { (void)read_qr_codes(img); }},
        {"read text: recognition",
         [](const Image& img) {
             if (!recognize_text(img)) std::exit(1);
         }},
        {"read text: QR codes + recognition",
         [](const Image& img) {
             (void)read_qr_codes(img);
             if (!recognize_text(img)) std::exit(1);
         }},
    };
    std::printf("%-12s %-36s %10s %8s %9s\n", "size", "case", "peak MB", "x RGBA", "seconds");
    std::fflush(stdout);
    for (auto [w, h] : sizes)
        for (const Case& c : cases) run_in_child(w, h, c);
    return 0;
}
