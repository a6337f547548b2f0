// render_annotations on a 5120 × 2880 screenshot with a typical list of twenty marks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "annotate/render.h"

namespace {

using namespace veltrane;

// The generator starts from a fixed state, so each call paints the same picture and separate runs
// time the same pixels.
Image screenshot() {
    Image img(5120, 2880);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint8_t* p = img.pixel(0, y);
        for (std::uint32_t x = 0; x < img.width; ++x, p += 4) {
            state = state * 1664525u + 1013904223u;
            // The top four bits of the state give noise from 0 to 15; the low bits of a generator
            // that wraps at a power of two repeat after short cycles.
            const int n = int(state >> 28);
            // Red steps up every 20 columns and the mask wraps it: at x = 5119 with n = 3, 255 + 3
            // = 258 becomes 2.
            p[0] = std::uint8_t((x / 20 + n) & 0xFF);
            p[1] = std::uint8_t((y / 12 + n) & 0xFF);
            p[2] = std::uint8_t(((x + y) / 40) & 0xFF);
            p[3] = 255;
        }
    }
    return img;
}

// Every anchor point and rectangle lies inside the 5120 x 2880 picture, so a smaller picture would
// need other coordinates. Several marks lie within the Spotlight rectangle, which spans x 1000 to
// 2800 and y 800 to 1800, so overlapping marks are part of the load.
std::vector<Annotation> twenty_marks() {
    return {
        Blur{{400, 300, 900, 500}},
        Blur{{3000, 1800, 700, 400}},
        Redact{{1500, 200, 600, 300}},
        Redact{{4200, 2400, 500, 250}},
        Spotlight{{1000, 800, 1800, 1000}},
        Highlight{{1100, 900, 600, 80}, std::nullopt},
        Callout{{1200, 1000, 400, 200}, "Click here to sign in", std::nullopt, std::nullopt},
        Callout{{2000, 1400, 300, 150}, "The settings menu", CalloutSide::Left, std::string("blue")},
        Arrow{{3500, 600}, {2900, 1000}, std::string("Look"), std::nullopt, std::nullopt},
        Arrow{{300, 2500}, {900, 2000}, std::nullopt, std::string("red"), 2.0f},
        Box{{2200, 900, 500, 300}, std::string("Panel"), std::nullopt, std::nullopt},
        Ellipse{{3800, 400, 600, 300}, std::nullopt, std::nullopt},
        Text{200, 150, "Release notes for the new version", std::nullopt, 1.5f},
        Text{4000, 1500, "Done", std::string("green"), std::nullopt},
        Line{{100, 2800}, {1500, 2700}, std::nullopt, std::nullopt},
        Pen{{{2500, 2000}, {2550, 2100}, {2650, 2080}, {2700, 2200}, {2800, 2150}}, std::nullopt, std::nullopt},
        Step{1100, 1100, std::nullopt, std::nullopt, std::nullopt},
        Step{1700, 1100, std::nullopt, std::nullopt, std::nullopt},
        Step{2300, 1100, std::nullopt, std::nullopt, std::nullopt},
        Step{2900, 1100, 10, std::string("blue"), std::nullopt},
    };
}

void bench_render(benchmark::State& state) {
    // Picture and marks are built before the loop and stay const, so their cost isn't timed and
    // each iteration starts from the same input.
    const Image img = screenshot();
    const auto marks = twenty_marks();
    for (auto _ : state) {
        auto out = render_annotations(img, marks, 5120);
        benchmark::DoNotOptimize(out);
    }
}
// CPU time is that of the whole process, all threads together.
BENCHMARK(bench_render)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The copy alone, for comparison.
void bench_copy(benchmark::State& state) {
    const Image img = screenshot();
    for (auto _ : state) {
        // At four bytes a pixel this is 5120 * 2880 * 4 = 58,982,400 bytes. The copy is made and
        // destroyed inside the loop, so both count towards the time.
        Image out = img;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(bench_copy)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
