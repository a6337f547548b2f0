// PNG encoding of a 5120 x 2880 synthetic screenshot: our encoder against libpng's; decoding a
// 1920 x 1080 one whole against straight to a history tile's size (268 x 151).
#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/codec.h"
#include "screenshot.h"

namespace {

using veltrane::Image;

// Made on the first call and shared by the encoding benchmarks, which fetch it before their timed
// loops, so painting the picture is not part of the figures.
const Image& screenshot() {
    static const Image img = veltrane::bench::synthetic_screenshot(5120, 2880);
    return img;
}

// libpng hands over the encoded bytes in pieces; its io pointer is the std::string given to
// png_set_write_fn.
void append(png_structp png, png_bytep data, std::size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Must be passed even though a string needs no flushing: with a null flush function libpng falls
// back to its default, which treats the io pointer as a FILE*.
void no_flush(png_structp) {}

std::string libpng_encode(const Image& img, int level) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so a failed encode ends the program
    // instead of yielding the size of a partial file.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, append, no_flush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.pixel(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_EncodePng(benchmark::State& state) {
    const Image& img = screenshot();
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = veltrane::encode_png(img);
        if (!png) state.SkipWithError(png.error().full().c_str());
        // SkipWithError does not leave the loop body, so the rest of this pass still runs and must
        // cope with a failed result.
        size = png ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    state.counters["bytes"] = double(size);
    // The library may call this function several times while it settles on an iteration count; the
    // static makes the slow libpng encode happen once, outside the timed loop. A vs_libpng6 of 0.9
    // means a file 10% smaller than libpng's at level 6.
    static const std::size_t reference = libpng_encode(img, 6).size();
    state.counters["vs_libpng6"] = double(size) / double(reference);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Libpng(benchmark::State& state) {
    const Image& img = screenshot();
    std::size_t size = 0;
    for (auto _ : state) size = libpng_encode(img, int(state.range(0))).size();
    state.counters["bytes"] = double(size);
}
// One encode per level: the argument is the zlib level, 1 for speed and 6 for the level that
// BM_EncodePng compares its size with.
BENCHMARK(BM_Libpng)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 1920 x 1080 capture in a file, as the history holds it.
const std::filesystem::path& capture_file() {
    // The file is written on the first call and reused after that. The process id in its name
    // keeps two runs at the same time from sharing a file.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("bench-png-" + std::to_string(::getpid()) + ".png");
        if (!veltrane::write_png_file(veltrane::bench::synthetic_screenshot(1920, 1080), p)) std::abort();
        std::atexit([] { std::filesystem::remove(capture_file()); });
        return p;
    }();
    return path;
}

void BM_DecodeCaptureWhole(benchmark::State& state) {
    for (auto _ : state) {
        auto img = veltrane::read_image_file(capture_file());
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_DecodeCaptureWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeCaptureToTile(benchmark::State& state) {
    for (auto _ : state) {
        // The callback ignores its two arguments and asks for a fixed size. It keeps the shape of
        // the capture: 268 * 1080 / 1920 = 150.75, rounded to 151.
        auto img = veltrane::decode_png_file_resized(capture_file(), [](std::uint32_t, std::uint32_t) {
            return veltrane::PixelSize{268, 151};
        });
        if (!img) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_DecodeCaptureToTile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
