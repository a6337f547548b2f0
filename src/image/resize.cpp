// Separable resampling (triangle, Catmull-Rom, area averaging) and cropping.
//
// Each output sample sits at the centre of its pixel mapped into the source, (i + 0.5) * ratio, and
// weighs the source pixels whose centres j + 0.5 fall inside the filter's support. When shrinking,
// the filter is widened by the reduction ratio, so every source pixel contributes. Taps outside the
// image are dropped and the rest renormalised, which keeps edges from darkening. The vertical pass
// runs first into floating point; the horizontal pass rounds and clamps to 0-255.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "image/codec.h"
#include "base/parallel.h"

namespace veltrane {
namespace {

struct Taps {
    std::vector<std::uint32_t> start;   // first source index of each output index
    std::vector<std::uint32_t> count;   // number of taps
    std::vector<std::uint32_t> offset;  // where its weights begin in `weights`
    std::vector<float> weights;
};

double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The cubic with B = 0, C = 1/2.
double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (9.0 * x * x * x - 15.0 * x * x + 6.0) / 6.0;
    if (x < 2.0) return (-3.0 * x * x * x + 15.0 * x * x - 24.0 * x + 12.0) / 6.0;
    return 0.0;
}

void add_output(Taps& t, std::uint32_t first, const std::vector<double>& w) {
    // Trim zero weights at both ends, then normalise.
    std::size_t lo = 0, hi = w.size();
    while (lo < hi && w[lo] == 0.0) ++lo;
    while (hi > lo && w[hi - 1] == 0.0) --hi;
    double sum = 0.0;
    for (std::size_t k = lo; k < hi; ++k) sum += w[k];
    t.start.push_back(first + std::uint32_t(lo));
    t.offset.push_back(std::uint32_t(t.weights.size()));
    t.count.push_back(std::uint32_t(hi - lo));
    for (std::size_t k = lo; k < hi; ++k) t.weights.push_back(float(w[k] / sum));
}

// Weights for a convolution filter `kernel` of half-width `support` (in source pixels at ratio 1).
Taps kernel_taps(std::uint32_t src, std::uint32_t dst, double (*kernel)(double), double support) {
    Taps t;
    const double ratio = double(src) / dst;
    const double scale = std::max(ratio, 1.0);
    const double reach = support * scale;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        const auto lo = std::uint32_t(std::clamp(std::floor(centre - reach), 0.0, double(src - 1)));
        const auto hi = std::uint32_t(std::clamp(std::ceil(centre + reach), double(lo + 1), double(src)));
        w.assign(hi - lo, 0.0);
        for (std::uint32_t j = lo; j < hi; ++j) w[j - lo] = kernel((j + 0.5 - centre) / scale);
        if (std::all_of(w.begin(), w.end(), [](double v) { return v == 0.0; })) {
            // Cannot happen with these kernels' supports; keep the nearest pixel rather than divide by 0.
            const auto nearest = std::uint32_t(std::clamp(std::floor(centre), double(lo), double(hi - 1)));
            w[nearest - lo] = 1.0;
        }
        add_output(t, lo, w);
    }
    return t;
}

// Area averaging: each output pixel is the mean of the source under it, partly covered pixels
// weighing by the covered fraction. Enlarging, it interpolates linearly between the nearest pixels.
Taps area_taps(std::uint32_t src, std::uint32_t dst) {
    if (dst > src) return kernel_taps(src, dst, triangle, 1.0);
    Taps t;
    const double ratio = double(src) / dst;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double a = i * ratio, b = std::min((i + 1) * ratio, double(src));
        const auto lo = std::uint32_t(std::min(std::floor(a), double(src - 1)));
        const auto hi = std::uint32_t(std::clamp(std::ceil(b), double(lo + 1), double(src)));
        w.assign(hi - lo, 0.0);
        for (std::uint32_t j = lo; j < hi; ++j) w[j - lo] = std::max(0.0, std::min(b, j + 1.0) - std::max(a, double(j)));
        add_output(t, lo, w);
    }
    return t;
}

Taps make_taps(std::uint32_t src, std::uint32_t dst, ResizeFilter filter) {
    switch (filter) {
        case ResizeFilter::Triangle: return kernel_taps(src, dst, triangle, 1.0);
        case ResizeFilter::CatmullRom: return kernel_taps(src, dst, catmull_rom, 2.0);
        case ResizeFilter::Area: return area_taps(src, dst);
    }
    return kernel_taps(src, dst, triangle, 1.0);
}

inline std::uint8_t to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return std::uint8_t(v + 0.5f);
}

// Output rows handed to one worker at a time.
constexpr std::uint32_t kRowsPerTask = 16;
// Below this many output samples the work stays on the caller's thread.
constexpr std::uint64_t kParallelSamples = std::uint64_t(1) << 18;

}  // namespace

Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (image.empty() || image.rgba.size() != std::size_t(image.width) * image.height * 4) return Image(width, height);
    if (width == image.width && height == image.height) return image;

    const Taps cols = make_taps(image.width, width, filter);
    const Taps rows = make_taps(image.height, height, filter);
    Image out(width, height);
    const std::size_t src_stride = image.stride();
    const std::uint32_t tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
    const std::uint64_t work = std::uint64_t(width) * height + std::uint64_t(image.width) * height;
    const std::size_t threads = work >= kParallelSamples ? worker_count() : 1;

    parallel_for(tasks, threads, [&](std::size_t task) {
        std::vector<float> line(src_stride);  // one vertically filtered row, full source width
        const std::uint32_t y_end = std::min<std::uint32_t>(height, std::uint32_t(task + 1) * kRowsPerTask);
        for (std::uint32_t y = std::uint32_t(task) * kRowsPerTask; y < y_end; ++y) {
            std::fill(line.begin(), line.end(), 0.0f);
            const float* wy = rows.weights.data() + rows.offset[y];
            for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
                const std::uint8_t* src = image.rgba.data() + (rows.start[y] + k) * src_stride;
                const float w = wy[k];
                for (std::size_t i = 0; i < src_stride; ++i) line[i] += w * float(src[i]);
            }
            std::uint8_t* dst = out.pixel(0, y);
            for (std::uint32_t x = 0; x < width; ++x) {
                const float* wx = cols.weights.data() + cols.offset[x];
                const float* p = line.data() + std::size_t(cols.start[x]) * 4;
                float r = 0, g = 0, b = 0, a = 0;
                for (std::uint32_t k = 0; k < cols.count[x]; ++k, p += 4) {
                    r += wx[k] * p[0];
                    g += wx[k] * p[1];
                    b += wx[k] * p[2];
                    a += wx[k] * p[3];
                }
                dst[0] = to_byte(r);
                dst[1] = to_byte(g);
                dst[2] = to_byte(b);
                dst[3] = to_byte(a);
                dst += 4;
            }
        }
    });
    return out;
}

struct AreaShrinker::State {
    std::uint32_t src_w = 0, src_h = 0, w = 0, h = 0;
    Taps cols, rows;
    std::vector<float> line;    // the current source row filtered horizontally
    std::vector<float> acc[2];  // the two output rows a source row can touch
    std::uint32_t next_src = 0, next_out = 0;
    Image out;

    void emit(std::uint32_t y) {
        std::vector<float>& a = acc[y & 1];
        std::uint8_t* dst = out.pixel(0, y);
        for (std::size_t i = 0; i < a.size(); ++i) dst[i] = to_byte(a[i]);
        std::fill(a.begin(), a.end(), 0.0f);
    }
};

AreaShrinker::AreaShrinker(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.src_w = std::max<std::uint32_t>(src_width, 1);
    s.src_h = std::max<std::uint32_t>(src_height, 1);
    s.w = std::clamp<std::uint32_t>(width, 1, s.src_w);
    s.h = std::clamp<std::uint32_t>(height, 1, s.src_h);
    s.cols = area_taps(s.src_w, s.w);
    s.rows = area_taps(s.src_h, s.h);
    s.line.assign(std::size_t(s.w) * 4, 0.0f);
    s.acc[0].assign(s.line.size(), 0.0f);
    s.acc[1].assign(s.line.size(), 0.0f);
    s.out = Image(s.w, s.h);
}

AreaShrinker::~AreaShrinker() = default;
AreaShrinker::AreaShrinker(AreaShrinker&&) noexcept = default;
AreaShrinker& AreaShrinker::operator=(AreaShrinker&&) noexcept = default;

void AreaShrinker::add_row(const std::uint8_t* rgba) {
    State& s = *state_;
    if (s.next_src >= s.src_h) return;
    const std::uint32_t j = s.next_src++;
    for (std::uint32_t x = 0; x < s.w; ++x) {
        const float* wx = s.cols.weights.data() + s.cols.offset[x];
        const std::uint8_t* p = rgba + std::size_t(s.cols.start[x]) * 4;
        float r = 0, g = 0, b = 0, a = 0;
        for (std::uint32_t k = 0; k < s.cols.count[x]; ++k, p += 4) {
            r += wx[k] * p[0];
            g += wx[k] * p[1];
            b += wx[k] * p[2];
            a += wx[k] * p[3];
        }
        float* l = s.line.data() + std::size_t(x) * 4;
        l[0] = r, l[1] = g, l[2] = b, l[3] = a;
    }
    // Shrinking, a source row falls under at most two output rows: the one being filled and the next.
    for (std::uint32_t y = s.next_out; y < s.h && s.rows.start[y] <= j; ++y) {
        if (j >= s.rows.start[y] + s.rows.count[y]) continue;
        const float w = s.rows.weights[s.rows.offset[y] + (j - s.rows.start[y])];
        std::vector<float>& a = s.acc[y & 1];
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += w * s.line[i];
    }
    while (s.next_out < s.h && s.rows.start[s.next_out] + s.rows.count[s.next_out] <= j + 1) s.emit(s.next_out++);
}

Image AreaShrinker::take() {
    State& s = *state_;
    while (s.next_out < s.h) s.emit(s.next_out++);
    return std::move(s.out);
}

Image crop_image(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t x0 = std::min<std::uint64_t>(x, image.width);
    const std::uint64_t y0 = std::min<std::uint64_t>(y, image.height);
    const std::uint64_t x1 = std::min<std::uint64_t>(x0 + width, image.width);
    const std::uint64_t y1 = std::min<std::uint64_t>(y0 + height, image.height);
    Image out(std::uint32_t(x1 - x0), std::uint32_t(y1 - y0));
    if (out.empty() || image.rgba.size() != std::size_t(image.width) * image.height * 4) return out;
    for (std::uint64_t row = y0; row < y1; ++row)
        std::copy_n(image.pixel(std::uint32_t(x0), std::uint32_t(row)), out.stride(), out.pixel(0, std::uint32_t(row - y0)));
    return out;
}

}  // namespace veltrane
