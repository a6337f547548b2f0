// Resampling a 1920 x 1080 capture to its preview size and a 5120 x 2880 one to a thumbnail.
#include <benchmark/benchmark.h>

#include "image/codec.h"
#include "screenshot.h"

namespace {

using veltrane::Image;
using veltrane::ResizeFilter;

// The source is painted before the loop, so only the resize is timed, along with freeing its
// result.
void BM_Resize(benchmark::State& state, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
               ResizeFilter filter) {
    const Image img = veltrane::bench::synthetic_screenshot(sw, sh);
    for (auto _ : state) benchmark::DoNotOptimize(veltrane::resize_image(img, dw, dh, filter));
}
// The target keeps the 16:9 shape: 1430 * 9 / 16 = 804.4, taken as 804.
BENCHMARK_CAPTURE(BM_Resize, preview_triangle_1920x1080, 1920, 1080, 1430, 804, ResizeFilter::Triangle)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// A reduction of about 6.1 times each way (5120 / 840).
BENCHMARK_CAPTURE(BM_Resize, thumb_area_5120x2880, 5120, 2880, 840, 473, ResizeFilter::Area)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, texture_catmull_rom_5120x2880, 5120, 2880, 1280, 720, ResizeFilter::CatmullRom)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// The one enlargement here: 600,000 pixels become 2,400,000.
BENCHMARK_CAPTURE(BM_Resize, ocr_catmull_rom_2x_1000x600, 1000, 600, 2000, 1200, ResizeFilter::CatmullRom)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
