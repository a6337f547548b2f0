#include "bench_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "textread/image_fixture.h"

namespace veltrane::bench {

using testing::Rgb;

std::string cli_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path() / "veltrane-cli").string();
}

Timed run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    SpawnOptions o;
    o.env = env;
    const auto t0 = std::chrono::steady_clock::now();
    auto run = run_capture(argv, {}, o);
    const auto t1 = std::chrono::steady_clock::now();
    Timed t;
    t.run = run ? *run : RunOutput{-1, "", run.error().full()};
    t.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return t;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const std::vector<std::string>& bench_paragraph() {
    static const std::vector<std::string> lines = {
        "Veltrane keeps every capture in a folder of recent screenshots, so that",
        "nothing is lost when the clipboard changes. Pick an area or a window,",
        "mark it up with arrows, boxes and numbered steps, then copy, save, pin",
        "or upload it for a short link that you can paste into any conversation.",
        "The settings window edits every value of the settings file.",
    };
    return lines;
}

namespace {
void fill(Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c) {
    for (std::uint32_t y = y0; y < std::min(img.height, y0 + h); ++y)
        for (std::uint32_t x = x0; x < std::min(img.width, x0 + w); ++x) {
            auto* p = img.pixel(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}
}  // namespace

Image synthetic_screenshot(std::uint32_t width, std::uint32_t height) {
    Image img = testing::solid_image(width, height, {246, 246, 247});
    const std::uint32_t s = std::max(1u, width / 2560);  // UI scale
    fill(img, 0, 0, width, 28 * s, {228, 228, 231});
    fill(img, 0, 28 * s, 220 * s, height, {236, 236, 240});
    testing::draw_lines(img, int(16 * s), int(44 * s), {"Inbox", "Drafts", "Sent", "Archive", "Screenshots"},
                        14 * s, {60, 60, 67});
    // Panels of text.
    for (std::uint32_t py = 60 * s; py + 200 * s < height; py += 260 * s) {
        for (std::uint32_t px = 260 * s; px + 700 * s < width * 2 / 3; px += 760 * s) {
            fill(img, px, py, 700 * s, 200 * s, {255, 255, 255});
            testing::draw_lines(img, int(px + 16 * s), int(py + 12 * s), bench_paragraph(), 13 * s, {24, 24, 27});
        }
    }
    // A photo-like region: smooth colour waves plus fine noise.
    const std::uint32_t x0 = width * 2 / 3 + 20 * s, y0 = 60 * s;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = y0; y < height - 40 * s; ++y)
        for (std::uint32_t x = x0; x < width - 20 * s; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28) - 8;
            auto* p = img.pixel(x, y);
            p[0] = std::uint8_t(std::clamp(int(128 + 90 * std::sin(x * 0.004) + n), 0, 255));
            p[1] = std::uint8_t(std::clamp(int(128 + 80 * std::cos(y * 0.006) + n), 0, 255));
            p[2] = std::uint8_t(std::clamp(int(128 + 70 * std::sin((x + y) * 0.003) + n), 0, 255));
        }
    return img;
}

}  // namespace veltrane::bench
