// Main-display capture into RGBA, and the capture overlay's kept grab. Run under an X server of the wanted size, e.g.
//   VELTRANE_XVFB_SCREEN=5120x2880x24 scripts/with-xvfb build/bin/bench_capture
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "capture/capture.h"
#include "platform/frozen_screen.h"
#include "platform/screen.h"

namespace {

void BM_CaptureMainDisplay(benchmark::State& state) {
    for (auto _ : state) {
        auto r = veltrane::capture_main_display();
        if (!r) {
            state.SkipWithError(r.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->image.rgba.data());
        state.counters["width"] = r->image.width;
        state.counters["height"] = r->image.height;
    }
}
BENCHMARK(BM_CaptureMainDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// A first capture: a new connection and a new shared-memory segment each time.
void BM_CaptureFreshConnection(benchmark::State& state) {
    for (auto _ : state) {
        auto screen = veltrane::open_x11_screen();
        if (!screen) {
            state.SkipWithError(screen.error().full().c_str());
            return;
        }
        auto r = veltrane::capture_main_display(**screen);
        benchmark::DoNotOptimize(r->image.rgba.data());
    }
}
BENCHMARK(BM_CaptureFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same capture on a connection that stays open, with and without shared memory.
void BM_CaptureArea(benchmark::State& state) {
    auto screen = veltrane::open_x11_screen(state.range(0) != 0);
    if (!screen) {
        state.SkipWithError(screen.error().full().c_str());
        return;
    }
    auto mons = (*screen)->monitors();
    if (!mons || mons->empty()) {
        state.SkipWithError("no monitor");
        return;
    }
    for (auto _ : state) {
        auto img = (*screen)->capture_area(veltrane::main_monitor(*mons)->bounds);
        benchmark::DoNotOptimize(img->rgba.data());
    }
}
BENCHMARK(BM_CaptureArea)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMillisecond)->UseRealTime();

// The capture overlay's grab of the main monitor, kept ready in one segment (the figure to hold
// against BM_CaptureArea/shm:1, which brings the same pixels as a new RGBA image), and with its
// conversion to RGBA for a copy or a save.
void BM_FrozenScreenGrab(benchmark::State& state) {
    auto frozen = veltrane::FrozenScreen::open();
    if (!frozen) {
        state.SkipWithError(frozen.error().full().c_str());
        return;
    }
    for (auto _ : state) {
        auto g = (*frozen)->grab();
        if (!g) {
            state.SkipWithError(g.error().full().c_str());
            return;
        }
        benchmark::DoNotOptimize(g->bgrx);
        if (state.range(0) != 0) {
            auto rgba = (*frozen)->to_rgba(*g);
            benchmark::DoNotOptimize(rgba.rgba.data());
        }
    }
}
BENCHMARK(BM_FrozenScreenGrab)->Arg(0)->Arg(1)->ArgName("to_rgba")->Unit(benchmark::kMillisecond)->UseRealTime();

// The first capture of a new process, as `veltrane-cli capture` makes it: the program runs
// itself with --first-capture, which times one capture_main_display() (connection included) and
// prints the milliseconds. The iteration time is that figure; "process_ms" is the whole run.
// shm:0 makes the capture with plain requests, as on a server without shared memory.
void BM_CaptureFreshProcess(benchmark::State& state) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double process_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = veltrane::run_capture({self, state.range(0) ? "--first-capture" : "--first-capture-plain"});
        auto t1 = std::chrono::steady_clock::now();
        if (!r || r->status != 0) {
            state.SkipWithError(r ? ("child failed: " + r->err).c_str() : r.error().full().c_str());
            return;
        }
        state.SetIterationTime(std::stod(r->out) / 1000.0);
        process_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    state.counters["process_ms"] = process_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaptureFreshProcess)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("shm")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

int first_capture(bool shm) {
    auto t0 = std::chrono::steady_clock::now();
    auto capture = [&]() -> veltrane::Result<veltrane::CaptureResult> {
        if (shm) return veltrane::capture_main_display();
        auto screen = veltrane::open_x11_screen(false);
        if (!screen) return std::unexpected(screen.error());
        return veltrane::capture_main_display(**screen);
    };
    auto r = capture();
    auto t1 = std::chrono::steady_clock::now();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().full().c_str());
        return 1;
    }
    benchmark::DoNotOptimize(r->image.rgba.data());
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    return 0;
}

void BM_BgrxToRgba(benchmark::State& state) {
    const std::uint32_t w = 5120, h = 2880;
    std::vector<std::uint8_t> src(std::size_t(w) * h * 4, 7), dst(src.size());
    for (auto _ : state) {
        veltrane::bgrx_to_rgba(src.data(), std::size_t(w) * 4, dst.data(), w, h);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_BgrxToRgba)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--first-capture") == 0) return first_capture(true);
    if (argc == 2 && std::strcmp(argv[1], "--first-capture-plain") == 0) return first_capture(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
