#include "annotate/pixel_pass.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// One box-blur pass along rows of `buf` (w × h pixels of three floats): each value becomes the
// mean of the 2r + 1 values centred on it, the row's edge values repeated beyond its ends.
void blur_rows(const float* src, float* dst, std::size_t w, std::size_t h, std::int64_t r) {
    const float inv = 1.0f / float(2 * r + 1);
    const std::int64_t last = std::int64_t(w) - 1;
    parallel_for(h, w * 3, [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) {
            const float* in = src + y * w * 3;
            float* out = dst + y * w * 3;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](std::int64_t x) { return double(in[std::clamp<std::int64_t>(x, 0, last) * 3 + c]); };
                // The first window: r copies of the first value, the values up to index r,
                // and copies of the last value for what lies beyond the row.
                double sum = double(r) * at(0);
                for (std::int64_t k = 0; k <= std::min(r, last); ++k) sum += at(k);
                if (r > last) sum += double(r - last) * at(last);
                for (std::int64_t x = 0; x <= last; ++x) {
                    out[x * 3 + c] = float(sum) * inv;
                    sum += at(x + r + 1) - at(x - r);
                }
            }
        }
    });
}

// The same along columns; rows are walked top to bottom with one running sum per column, so the
// memory is read in order.
void blur_columns(const float* src, float* dst, std::size_t w, std::size_t h, std::int64_t r) {
    const float inv = 1.0f / float(2 * r + 1);
    const std::int64_t last = std::int64_t(h) - 1;
    const std::size_t row = w * 3;
    // Split the row into column strips, each with its own sums.
    constexpr std::size_t strip = 256 * 3;
    const std::size_t strips = (row + strip - 1) / strip;
    parallel_for(strips, strip * h, [&](std::size_t b, std::size_t e) {
        std::vector<double> sum(strip);
        for (std::size_t si = b; si < e; ++si) {
            const std::size_t v0 = si * strip, v1 = std::min(row, v0 + strip), n = v1 - v0;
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
                    out[v] = float(sum[v]) * inv;
                    sum[v] += double(add[v]) - double(sub[v]);
                }
            }
        }
    });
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
    std::vector<float> a(w * h * 3), b(w * h * 3);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* p = image.pixel(std::uint32_t(rx0), std::uint32_t(ry0 + std::int64_t(y)));
        float* q = a.data() + y * w * 3;
        for (std::size_t x = 0; x < w; ++x, p += 4, q += 3) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    for (int round = 0; round < 3; ++round) {
        blur_rows(a.data(), b.data(), w, h, radius);
        blur_columns(b.data(), a.data(), w, h, radius);
    }
    for (std::int64_t y = inner.y0; y < inner.y1; ++y) {
        std::uint8_t* p = image.pixel(std::uint32_t(inner.x0), std::uint32_t(y));
        const float* q = a.data() + (std::size_t(y - ry0) * w + std::size_t(inner.x0 - rx0)) * 3;
        for (std::int64_t x = inner.x0; x < inner.x1; ++x, p += 4, q += 3)
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(q[c], 0.0f, 255.0f));
    }
}

}  // namespace veltrane
