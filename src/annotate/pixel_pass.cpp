#include "annotate/pixel_pass.h"

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <vector>

#include "annotate/page_buffer.h"
#include "annotate/parallel.h"
#include "base/numeric.h"

namespace veltrane {

namespace {
std::int64_t sat_plus(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? (b > 0 ? INT64_MIN : INT64_MAX) : r;
}
}  // namespace

PixelRange pixel_range(const Area& rect, std::uint32_t width, std::uint32_t height) {
    const Area n = normalise_area(rect);
    PixelRange r;
    r.x0 = std::max<std::int64_t>(0, to_i64(n.x));
    r.y0 = std::max<std::int64_t>(0, to_i64(n.y));
    r.x1 = std::min<std::int64_t>(to_i64(double(n.x) + n.width), width);
    r.y1 = std::min<std::int64_t>(to_i64(double(n.y) + n.height), height);
    return r;
}

void pixelate(Image& image, const Area& rect, std::uint32_t cell) {
    const PixelRange r = pixel_range(rect, image.width, image.height);
    if (r.empty() || cell == 0) return;
    const std::size_t rows_of_cells = std::size_t((r.y1 - r.y0 + cell - 1) / cell);
    parallel_for(rows_of_cells, std::size_t(r.x1 - r.x0) * cell, [&](std::size_t b, std::size_t e) {
        for (std::size_t row = b; row < e; ++row) {
            const std::int64_t cy0 = r.y0 + std::int64_t(row) * cell, cy1 = std::min<std::int64_t>(cy0 + cell, r.y1);
            for (std::int64_t cx0 = r.x0; cx0 < r.x1; cx0 += cell) {
                const std::int64_t cx1 = std::min<std::int64_t>(cx0 + cell, r.x1);
                std::uint64_t sum[4] = {0, 0, 0, 0};
                for (std::int64_t y = cy0; y < cy1; ++y) {
                    const std::uint8_t* p = image.pixel(std::uint32_t(cx0), std::uint32_t(y));
                    for (std::int64_t x = cx0; x < cx1; ++x, p += 4)
                        for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
                const std::uint64_t count = std::uint64_t((cx1 - cx0) * (cy1 - cy0));
                const std::uint8_t avg[4] = {std::uint8_t(sum[0] / count), std::uint8_t(sum[1] / count),
                                             std::uint8_t(sum[2] / count), std::uint8_t(sum[3] / count)};
                for (std::int64_t y = cy0; y < cy1; ++y) {
                    std::uint8_t* p = image.pixel(std::uint32_t(cx0), std::uint32_t(y));
                    for (std::int64_t x = cx0; x < cx1; ++x, p += 4)
                        for (int c = 0; c < 4; ++c) p[c] = avg[c];
                }
            }
        }
    });
}

namespace {

// One box-blur pass along rows [y0, y1) of w × h pixels of three floats: each value becomes the
// mean of the 2r + 1 values centred on it, the row's edge values repeated beyond its ends.
// Built for AVX2 too where the processor has it: the running sums are wide arithmetic.
#define VELTRANE_WIDE __attribute__((target_clones("avx2", "default")))

VELTRANE_WIDE void blur_rows(const float* src, float* dst, std::size_t w, std::size_t y0, std::size_t y1,
                             std::int64_t r) {
    const double inv = 1.0 / double(2 * r + 1);
    const std::int64_t last = std::int64_t(w) - 1;
    for (std::size_t y = y0; y < y1; ++y) {
        const float* in = src + y * w * 3;
        float* out = dst + y * w * 3;
        auto at = [&](std::int64_t x) { return in + std::clamp<std::int64_t>(x, 0, last) * 3; };
        // The first window: r copies of the first value, the values up to index r, and copies of
        // the last value for what lies beyond the row.
        double s0 = double(r) * in[0], s1 = double(r) * in[1], s2 = double(r) * in[2];
        for (std::int64_t k = 0; k <= std::min(r, last); ++k) {
            s0 += in[k * 3];
            s1 += in[k * 3 + 1];
            s2 += in[k * 3 + 2];
        }
        if (r > last) {
            const float* e = in + last * 3;
            s0 += double(r - last) * e[0];
            s1 += double(r - last) * e[1];
            s2 += double(r - last) * e[2];
        }
        auto slide = [&](std::int64_t x, const float* add, const float* sub) {
            out[x * 3] = float(s0 * inv);
            out[x * 3 + 1] = float(s1 * inv);
            out[x * 3 + 2] = float(s2 * inv);
            s0 += double(add[0]) - sub[0];
            s1 += double(add[1]) - sub[1];
            s2 += double(add[2]) - sub[2];
        };
        // Positions whose window lies inside the row need no clamping.
        const std::int64_t inner0 = std::min(r, last + 1), inner1 = std::max(inner0, last - r);
        std::int64_t x = 0;
        for (; x < inner0; ++x) slide(x, at(x + r + 1), at(x - r));
        for (; x < inner1; ++x) slide(x, in + (x + r + 1) * 3, in + (x - r) * 3);
        for (; x <= last; ++x) slide(x, at(x + r + 1), at(x - r));
    }
}

// The same along columns [v0, v1) of the row of values (3 per pixel); rows are walked top to
// bottom with one running sum per column, so memory is read in order.
VELTRANE_WIDE void blur_columns(const float* src, float* dst, std::size_t w, std::size_t h, std::size_t v0,
                                std::size_t v1, std::int64_t r, std::vector<double>& sum) {
    const double inv = 1.0 / double(2 * r + 1);
    const std::int64_t last = std::int64_t(h) - 1;
    const std::size_t row = w * 3, n = v1 - v0;
    sum.assign(n, 0.0);
    auto line = [&](std::int64_t y) { return src + std::size_t(std::clamp<std::int64_t>(y, 0, last)) * row + v0; };
    {
        const float* first = line(0);
        const float* end = line(last);
        const double before = double(r), after = r > last ? double(r - last) : 0.0;
        for (std::size_t v = 0; v < n; ++v) sum[v] = before * first[v] + after * end[v];
    }
    for (std::int64_t k = 0; k <= std::min(r, last); ++k) {
        const float* l = line(k);
        for (std::size_t v = 0; v < n; ++v) sum[v] += l[v];
    }
    for (std::int64_t y = 0; y <= last; ++y) {
        float* out = dst + std::size_t(y) * row + v0;
        const float* add = line(y + r + 1);
        const float* sub = line(y - r);
        for (std::size_t v = 0; v < n; ++v) {
            out[v] = float(sum[v] * inv);
            sum[v] += double(add[v]) - double(sub[v]);
        }
    }
}

}  // namespace

void box_blur(Image& image, const Area& rect, std::uint32_t radius, std::uint32_t margin) {
    const PixelRange inner = pixel_range(rect, image.width, image.height);
    // The rectangle's own range before clipping, grown by the margin, then clipped.
    const Area n = normalise_area(rect);
    const std::int64_t m = margin;
    const std::int64_t rx0 = std::max<std::int64_t>(0, sat_sub(to_i64(n.x), m));
    const std::int64_t ry0 = std::max<std::int64_t>(0, sat_sub(to_i64(n.y), m));
    const std::int64_t rx1 = std::min<std::int64_t>(sat_plus(to_i64(double(n.x) + n.width), m), image.width);
    const std::int64_t ry1 = std::min<std::int64_t>(sat_plus(to_i64(double(n.y) + n.height), m), image.height);
    if (rx0 >= rx1 || ry0 >= ry1 || inner.empty()) return;
    const std::size_t w = std::size_t(rx1 - rx0), h = std::size_t(ry1 - ry0);
    PageBuffer buf_a(w * h * 3 * sizeof(float)), buf_b(w * h * 3 * sizeof(float));
    if (!buf_a.get() || !buf_b.get()) return;
    float* a = reinterpret_cast<float*>(buf_a.get());
    float* b = reinterpret_cast<float*>(buf_b.get());
    parallel_for(h, w * 4, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* p = image.pixel(std::uint32_t(rx0), std::uint32_t(ry0 + std::int64_t(y)));
            float* q = a + y * w * 3;
            for (std::size_t x = 0; x < w; ++x, p += 4, q += 3) {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
        }
    });
    // Each worker takes a band of rows for the horizontal passes and a band of columns for the
    // vertical ones; they meet at a barrier between passes.
    const std::size_t workers = std::min(threads_for(w * h * 3 * 6), std::max<std::size_t>(1, h / 8));
    std::barrier<> sync{std::ptrdiff_t(workers)};
    run_threads(workers, [&](std::size_t t, std::size_t count) {
        const auto rows = share(h, t, count);
        // Column bands in whole pixels, so that bands stay apart.
        const auto cols = share(w, t, count);
        std::vector<double> sums;
        for (int round = 0; round < 3; ++round) {
            blur_rows(a, b, w, rows.first, rows.second, radius);
            sync.arrive_and_wait();
            if (cols.first < cols.second) blur_columns(b, a, w, h, cols.first * 3, cols.second * 3, radius, sums);
            sync.arrive_and_wait();
        }
    });
    const std::size_t rows = std::size_t(inner.y1 - inner.y0);
    parallel_for(rows, std::size_t(inner.x1 - inner.x0) * 4, [&](std::size_t b0, std::size_t b1) {
        for (std::int64_t y = inner.y0 + std::int64_t(b0); y < inner.y0 + std::int64_t(b1); ++y) {
            std::uint8_t* p = image.pixel(std::uint32_t(inner.x0), std::uint32_t(y));
            const float* q = a + (std::size_t(y - ry0) * w + std::size_t(inner.x0 - rx0)) * 3;
            for (std::int64_t x = inner.x0; x < inner.x1; ++x, p += 4, q += 3)
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(q[c], 0.0f, 255.0f));
        }
    });
}

}  // namespace veltrane
