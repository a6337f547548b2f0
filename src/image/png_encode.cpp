// A fast PNG encoder: per-row adaptive filtering and deflate of horizontal bands in parallel, joined
// into one zlib stream (each band but the last ends byte-aligned on an empty stored block), with the
// overall Adler-32 combined from the bands'. Chunks and CRCs are written here.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "image/codec.h"

#include "base/files.h"
#include "image/deflate.h"
#include "base/parallel.h"

namespace veltrane {
namespace {

// Rows are grouped into bands of at least this many raw bytes, and of about a tenth of a thread's
// share of the image: a picture's busy parts come in lumps, and many small bands spread them
// evenly over the threads. A smaller image is one band on the caller's thread.
constexpr std::size_t kMinBandBytes = std::size_t(64) << 10;
constexpr std::size_t kMaxBandBytes = std::size_t(1) << 20;
// IDAT chunks are cut at this size.
constexpr std::size_t kMaxChunk = std::size_t(1) << 30;
// Room for a chunk's length and type before its data.
constexpr std::size_t kChunkHead = 8;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The Paeth predictor, written without branches so that the loops below vectorise.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// The residual's cost for the usual minimum-sum-of-absolute-differences heuristic.
inline unsigned cost(int residual) { return unsigned(std::abs(int(std::int8_t(std::uint8_t(residual))))); }

// The same, in 8-bit lanes: the residual modulo 256 and its distance from 0 either way.
inline std::uint16_t cost8(int residual) {
    const std::uint8_t r = std::uint8_t(residual);
    return std::uint16_t(std::min<std::uint8_t>(r, std::uint8_t(-r)));
}

constexpr std::size_t kBpp = 4;

// Filters one row of `n` bytes (4 a pixel) into out[0..n]: out[0] is the filter type, chosen by the
// smallest sum of absolute residuals (over a sample of a wide row). `prev` is the row above (all
// zeros for the first row).
// Also built for AVX2, picked at load time where the processor has it.
__attribute__((target_clones("avx2", "default"))) void filter_row(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::size_t n,
                std::uint8_t* __restrict out) {
    unsigned sums[5] = {0, 0, 0, 0, 0};
    // The first pixel has no left neighbour: a = c = 0.
    for (std::size_t i = 0; i < kBpp && i < n; ++i) {
        const int x = row[i], b = prev[i];
        sums[None] += cost(x), sums[Sub] += cost(x), sums[Up] += cost(x - b);
        sums[Average] += cost(x - (b >> 1)), sums[Paeth] += cost(x - b);
    }
    // In 16-bit lanes, a block of pixels at a time, so that the loop vectorises. A wide row is
    // judged by every fourth block: the choice comes out the same on screen pictures (the files
    // are as small) for about a tenth less of the encoder's time.
    unsigned s_none = 0, s_sub = 0, s_up = 0, s_avg = 0, s_paeth = 0;
    constexpr std::size_t kBlock = 256;  // 256 costs of at most 128 fit a 16-bit lane sum
    const std::size_t step = n >= 16 * kBlock ? 4 * kBlock : kBlock;
    for (std::size_t start = kBpp; start < n; start += step) {
        const std::size_t end = std::min(n, start + kBlock);
        std::uint16_t t_none = 0, t_sub = 0, t_up = 0, t_avg = 0, t_paeth = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::int16_t x = row[i], a = row[i - kBpp], b = prev[i], c = prev[i - kBpp];
            const std::int16_t pa = std::int16_t(std::abs(b - c)), pb = std::int16_t(std::abs(a - c)),
                               pc = std::int16_t(std::abs(a + b - 2 * c));
            const std::int16_t pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            t_none += cost8(x);
            t_sub += cost8(x - a);
            t_up += cost8(x - b);
            t_avg += cost8(x - ((a + b) >> 1));
            t_paeth += cost8(x - pred);
        }
        s_none += t_none, s_sub += t_sub, s_up += t_up, s_avg += t_avg, s_paeth += t_paeth;
    }
    sums[None] += s_none, sums[Sub] += s_sub, sums[Up] += s_up, sums[Average] += s_avg, sums[Paeth] += s_paeth;
    int best = None;
    for (int f = Sub; f <= Paeth; ++f)
        if (sums[f] < sums[best]) best = f;

    out[0] = std::uint8_t(best);
    std::uint8_t* __restrict o = out + 1;
    const std::size_t head = std::min(kBpp, n);
    switch (best) {
        case None: std::memcpy(o, row, n); break;
        case Sub:
            std::memcpy(o, row, head);
            for (std::size_t i = kBpp; i < n; ++i) o[i] = std::uint8_t(row[i] - row[i - kBpp]);
            break;
        case Up:
            for (std::size_t i = 0; i < n; ++i) o[i] = std::uint8_t(row[i] - prev[i]);
            break;
        case Average:
            for (std::size_t i = 0; i < head; ++i) o[i] = std::uint8_t(row[i] - (prev[i] >> 1));
            for (std::size_t i = kBpp; i < n; ++i) o[i] = std::uint8_t(row[i] - ((row[i - kBpp] + prev[i]) >> 1));
            break;
        case Paeth:
            for (std::size_t i = 0; i < head; ++i) o[i] = std::uint8_t(row[i] - prev[i]);
            for (std::size_t i = kBpp; i < n; ++i)
                o[i] = std::uint8_t(row[i] - paeth(row[i - kBpp], prev[i], prev[i - kBpp]));
            break;
    }
}

// Big-endian, as PNG wants its numbers.
void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

void put_u32(std::string& out, std::uint32_t v) {
    std::uint8_t b[4];
    store_u32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// Appends one chunk: length, type, data, CRC of type and data.
void put_chunk(std::string& out, const char type[4], std::string_view data) {
    put_u32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + start, out.size() - start);
    put_u32(out, std::uint32_t(crc));
}


struct Band {
    std::uint32_t first_row = 0, rows = 0;
    // The band's deflate fragment at kChunkHead: when it fits one chunk, `chunk` is that whole IDAT
    // chunk (length, type, fragment, CRC), made on the band's thread.
    std::unique_ptr<std::uint8_t[]> chunk;
    std::size_t deflated_size = 0;
    bool whole_chunk = false;
    uLong adler = 1;
    std::size_t raw_size = 0;
};

// What a thread needs for a band, passed on from band to band: the compressor with its tables,
// and the buffer of filtered rows (fresh ones cost their page faults).
struct Workspace {
    codec::DeflatePiece deflate;
    std::unique_ptr<std::uint8_t[]> filtered;
    std::size_t capacity = 0;

    std::uint8_t* buffer(std::size_t bytes) {
        if (bytes > capacity) {
            filtered.reset();
            filtered.reset(new std::uint8_t[bytes]);  // written before it is read: no zero fill
            capacity = bytes;
        }
        return filtered.get();
    }
};

// The workspaces of one encoding, at most one per thread at work.
class WorkspacePool {
public:
    std::unique_ptr<Workspace> take() {
        {
            std::lock_guard lock(lock_);
            if (!free_.empty()) {
                auto w = std::move(free_.back());
                free_.pop_back();
                return w;
            }
        }
        return std::make_unique<Workspace>();
    }
    void give(std::unique_ptr<Workspace> w) {
        std::lock_guard lock(lock_);
        free_.push_back(std::move(w));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Workspace>> free_;
};

// Filters and deflates one band as a raw deflate fragment; every band but the last ends non-final
// on a byte boundary, so the fragments concatenate into one stream.
void encode_band(const Image& image, Band& band, bool first, bool last, Workspace& space) {
    const std::size_t n = image.stride();
    const std::size_t line = n + 1;
    band.raw_size = line * band.rows;
    std::uint8_t* const filtered = space.buffer(band.raw_size);
    const std::vector<std::uint8_t> zeros(band.first_row == 0 ? n : 0);
    for (std::uint32_t r = 0; r < band.rows; ++r) {
        const std::uint32_t y = band.first_row + r;
        filter_row(image.pixel(0, y), y ? image.pixel(0, y - 1) : zeros.data(), n, filtered + line * r);
    }
    band.adler = libdeflate_adler32(1, filtered, band.raw_size);  // vectorised, unlike zlib's

    const std::size_t header = first ? 2 : 0;
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunkHead + header + codec::DeflatePiece::bound(band.raw_size) + 4]);
    std::uint8_t* const data = chunk.get() + kChunkHead;
    if (first) {  // the zlib header: deflate, 32 KiB window, fast compression
        data[0] = 0x78;
        data[1] = 0x5e;
    }
    band.deflated_size = header + space.deflate.compress(filtered, band.raw_size, last, data + header);
    if (band.deflated_size <= kMaxChunk) {
        store_u32(chunk.get(), std::uint32_t(band.deflated_size));
        std::memcpy(chunk.get() + 4, "IDAT", 4);
        store_u32(data + band.deflated_size, libdeflate_crc32(0, chunk.get() + 4, 4 + band.deflated_size));
        band.whole_chunk = true;
    }
    band.chunk = std::move(chunk);
}

}  // namespace

Result<PngPieces> encode_png_pieces(const Image& image) {
    if (image.empty()) return failf("couldn't encode PNG: the image has no pixels ({} x {})", image.width, image.height);
    if (image.width > 0x7fffffffu || image.height > 0x7fffffffu)
        return failf("couldn't encode PNG: the image is too large ({} x {} pixels)", image.width, image.height);
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail("couldn't encode PNG: the pixel buffer does not match the image size");

    try {
        const std::size_t line = image.stride() + 1;
        // A thread for every MiB of rows: each thread costs its set-up (a compressor's tables, page
        // faults, a wake-up), which a 1080p screen (8 MiB) pays back on eight threads but not on
        // fifteen, and a 5K one (56 MiB) on every thread there is.
        const std::size_t raw = line * image.height;
        const std::size_t threads = std::clamp<std::size_t>((raw + (std::size_t(1) << 19)) >> 20, 1, worker_count());
        const std::size_t band_bytes = std::clamp(raw / (threads * 10), kMinBandBytes, kMaxBandBytes);
        const std::uint32_t rows_per_band = std::uint32_t(std::clamp<std::size_t>(band_bytes / line, 1, image.height));
        const std::uint32_t band_count = (image.height + rows_per_band - 1) / rows_per_band;
        std::vector<Band> bands(band_count);
        for (std::uint32_t i = 0; i < band_count; ++i) {
            bands[i].first_row = i * rows_per_band;
            bands[i].rows = std::min(rows_per_band, image.height - bands[i].first_row);
        }
        WorkspacePool spaces;
        parallel_for(band_count, threads, [&](std::size_t i) {
            auto space = spaces.take();
            encode_band(image, bands[i], i == 0, i + 1 == band_count, *space);
            spaces.give(std::move(space));
        });

        uLong adler = 1;
        for (const Band& b : bands)
            adler = b.first_row == 0 ? b.adler : adler32_combine(adler, b.adler, z_off_t(b.raw_size));

        PngPieces png;
        // Small pieces (the signature, headers, the trailer) are strings of their own.
        auto small = [&png](std::string bytes) {
            auto& kept = png.storage.emplace_back(new std::uint8_t[bytes.size()]);
            std::memcpy(kept.get(), bytes.data(), bytes.size());
            png.parts.emplace_back(reinterpret_cast<const char*>(kept.get()), bytes.size());
        };
        std::string head("\x89PNG\r\n\x1a\n", 8);
        std::string ihdr;
        put_u32(ihdr, image.width);
        put_u32(ihdr, image.height);
        ihdr.append("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, adaptive filtering, no interlace
        put_chunk(head, "IHDR", ihdr);
        small(std::move(head));
        for (Band& b : bands) {
            const auto* data = reinterpret_cast<const char*>(b.chunk.get());
            if (b.whole_chunk) {
                png.parts.emplace_back(data, kChunkHead + b.deflated_size + 4);
            } else {
                // A fragment too large for one chunk (a row of more than a gigabyte) is cut.
                std::string_view rest(data + kChunkHead, b.deflated_size);
                while (!rest.empty()) {
                    const std::string_view piece = rest.substr(0, kMaxChunk);
                    rest.remove_prefix(piece.size());
                    std::string chunk_head;
                    put_u32(chunk_head, std::uint32_t(piece.size()));
                    chunk_head.append("IDAT", 4);
                    std::uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
                    crc = libdeflate_crc32(crc, piece.data(), piece.size());
                    small(std::move(chunk_head));
                    png.parts.push_back(piece);
                    std::string crc_bytes;
                    put_u32(crc_bytes, crc);
                    small(std::move(crc_bytes));
                }
            }
            png.storage.push_back(std::move(b.chunk));
        }
        // The stream's Adler-32 is known only when every band is done: it goes in a chunk of its own.
        std::string tail, trailer;
        put_u32(trailer, std::uint32_t(adler));
        put_chunk(tail, "IDAT", trailer);
        put_chunk(tail, "IEND", {});
        small(std::move(tail));
        return png;
    } catch (const std::bad_alloc&) {
        return fail("couldn't encode PNG: out of memory");
    }
}

Result<std::string> encode_png(const Image& image) {
    auto png = encode_png_pieces(image);
    if (!png) return std::unexpected(png.error());
    try {
        return png->joined();
    } catch (const std::bad_alloc&) {
        return fail("couldn't encode PNG: out of memory");
    }
}

std::size_t PngPieces::size() const {
    std::size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    return n;
}

std::string PngPieces::joined() const {
    std::string out;
    out.reserve(size());
    for (std::string_view p : parts) out.append(p);
    return out;
}

Status write_png_file(const Image& image, const std::filesystem::path& path) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(png.error());
    return replace_file(path, *png);
}

}  // namespace veltrane
