#include "annotate/pixel_pass.h"

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/parallel.h"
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
    parallel_ranges(rows_of_cells, std::size_t(r.x1 - r.x0) * cell, [&](std::size_t b, std::size_t e) {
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

// One vertical (along the stream) box pass of a streamed blur. Lines come in order from the
// stage before; the stage hands out its own lines in order, each the mean of the 2r + 1 input
// lines centred on it, the first and last input lines repeated beyond the ends. It keeps only
// the 2r + 2 input lines that a running sum needs.
class StreamStage {
public:
    using Source = std::function<const float*(std::int64_t)>;

    StreamStage(std::size_t values, std::int64_t lines, std::int64_t r, Source source)
        : n_(values),
          lines_(lines),
          r_(r),
          slots_(std::size_t(std::min<std::int64_t>(lines, 2 * r + 2))),
          ring_(slots_ * values),
          sum_(values),
          out_(values),
          source_(std::move(source)) {}

    // Line y of this stage's output; y is one more than the previous call's (starting at 0).
    const float* next() {
        const std::int64_t y = next_++;
        const std::int64_t last = lines_ - 1;
        const double inv = 1.0 / double(2 * r_ + 1);
        if (y == 0) {
            const std::int64_t upto = std::min(r_, last);
            need(upto);
            const float* first = line(0);
            const float* end = line(last);
            const double before = double(r_), after = r_ > last ? double(r_ - last) : 0.0;
            for (std::size_t v = 0; v < n_; ++v) sum_[v] = before * first[v] + after * end[v];
            for (std::int64_t k = 0; k <= upto; ++k) {
                const float* l = line(k);
                for (std::size_t v = 0; v < n_; ++v) sum_[v] += l[v];
            }
        } else {
            const std::int64_t add = std::min(y + r_, last), sub = std::max<std::int64_t>(y - 1 - r_, 0);
            need(add);
            const float* a = line(add);
            const float* s = line(sub);
            for (std::size_t v = 0; v < n_; ++v) sum_[v] += double(a[v]) - double(s[v]);
        }
        for (std::size_t v = 0; v < n_; ++v) out_[v] = float(sum_[v] * inv);
        return out_.data();
    }

private:
    float* line(std::int64_t j) { return ring_.data() + std::size_t(j) % slots_ * n_; }
    void need(std::int64_t j) {
        for (; have_ <= j; ++have_) std::copy_n(source_(have_), n_, line(have_));
    }

    std::size_t n_;
    std::int64_t lines_, r_;
    std::size_t slots_;
    std::vector<float> ring_;
    std::vector<double> sum_;
    std::vector<float> out_;
    Source source_;
    std::int64_t next_ = 0, have_ = 0;
};

}  // namespace

// The read region is streamed along its longer side, one line (a row, or a column of a wide
// region) at a time: each line gets its three passes across, then three running vertical passes
// follow it down the stream. Horizontal and vertical passes commute, so this is the same blur as
// three rounds of both, yet only a few hundred lines of floats are kept at a time, not the
// region. Threads split the lines' width and advance in step through blocks of lines: all read,
// then all write back, so no thread reads a pixel that another has already blurred.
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
    const std::int64_t r = radius;

    // Along: the stream's direction; across: the lines' direction.
    const bool rows = (ry1 - ry0) >= (rx1 - rx0);
    const std::int64_t along0 = rows ? ry0 : rx0, along1 = rows ? ry1 : rx1;
    const std::int64_t across0 = rows ? rx0 : ry0, across1 = rows ? rx1 : ry1;
    const std::int64_t out0 = (rows ? inner.y0 : inner.x0) - along0, out1 = (rows ? inner.y1 : inner.x1) - along0;
    const std::int64_t keep0 = (rows ? inner.x0 : inner.y0) - across0, keep1 = (rows ? inner.x1 : inner.y1) - across0;
    const std::int64_t lines = along1 - along0, width = across1 - across0;
    auto pixel = [&](std::int64_t along, std::int64_t across) {
        return rows ? image.pixel(std::uint32_t(across0 + across), std::uint32_t(along0 + along))
                    : image.pixel(std::uint32_t(along0 + along), std::uint32_t(across0 + across));
    };

    // Each thread's share of the width is at least a few times what its passes read beyond it.
    const std::size_t by_work = threads_for(std::size_t(lines) * std::size_t(width) * 3 * 6);
    const std::size_t by_width = std::size_t(std::max<std::int64_t>(1, width / std::max<std::int64_t>(64, 12 * r)));
    const std::size_t workers = std::max<std::size_t>(1, std::min(by_work, by_width));
    constexpr std::int64_t BLOCK = 32;
    std::barrier<> sync{std::ptrdiff_t(workers)};
    run_together(workers, "blur", [&](std::size_t t, std::size_t count) {
        const auto part = share(std::size_t(width), t, count);
        const std::int64_t s0 = std::int64_t(part.first), s1 = std::int64_t(part.second);
        const std::int64_t g0 = std::max<std::int64_t>(0, s0 - 3 * r), g1 = std::min(width, s1 + 3 * r);
        const std::size_t mine = std::size_t(std::max<std::int64_t>(0, s1 - s0)) * 3, read = std::size_t(g1 - g0);
        std::vector<float> a(read * 3), b(read * 3);
        // A line of the region with its three passes across; this thread's part of it.
        auto across = [&](std::int64_t j) -> const float* {
            float* q = a.data();
            for (std::int64_t i = g0; i < g1; ++i, q += 3) {
                const std::uint8_t* p = pixel(j, i);
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
            for (int round = 0; round < 3; ++round) {
                blur_rows(a.data(), b.data(), read, 0, 1, r);
                a.swap(b);
            }
            return a.data() + (s0 - g0) * 3;
        };
        StreamStage first(mine, lines, r, across);
        StreamStage second(mine, lines, r, [&](std::int64_t) { return first.next(); });
        StreamStage third(mine, lines, r, [&](std::int64_t) { return second.next(); });
        std::vector<float> block(std::size_t(BLOCK) * mine);
        for (std::int64_t y0 = 0; y0 < out1; y0 += BLOCK) {
            const std::int64_t y1 = std::min(y0 + BLOCK, out1);
            for (std::int64_t y = y0; y < y1; ++y) {
                const float* done = mine ? third.next() : nullptr;
                if (mine) std::copy_n(done, mine, block.data() + std::size_t(y - y0) * mine);
            }
            sync.arrive_and_wait();
            const std::int64_t k0 = std::max(s0, keep0), k1 = std::min(s1, keep1);
            for (std::int64_t y = std::max(y0, out0); y < y1; ++y) {
                const float* q = block.data() + std::size_t(y - y0) * mine + (k0 - s0) * 3;
                for (std::int64_t i = k0; i < k1; ++i, q += 3) {
                    std::uint8_t* p = pixel(y, i);
                    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(q[c], 0.0f, 255.0f));
                }
            }
            sync.arrive_and_wait();
        }
    });
}

}  // namespace veltrane
