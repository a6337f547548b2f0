#include "image/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace veltrane::codec {

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian words");

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 4;  // matches are found by their first four bytes
constexpr std::size_t kMaxMatch = 258;
constexpr int kHashBits = 15;
// Symbols (literals and matches) a block holds before its code is made.
constexpr std::size_t kBlockSymbols = 32768;
// Matches at most this long have every position inside them indexed too.
constexpr std::size_t kIndexInside = 8;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
    std::uint8_t length_code[kMaxMatch + 1]{};  // match length → index into kLengthBase
    std::uint8_t dist_small[512]{};             // distance - 1 below 512 → distance code
    std::uint8_t dist_large[128]{};             // (distance - 1) >> 8 from 512 on → distance code
    Tables() {
        for (int c = 0; c < 29; ++c) {
            const int end = c + 1 < 29 ? kLengthBase[c + 1] : kMaxMatch + 1;
            for (int len = kLengthBase[c]; len < end && len <= int(kMaxMatch); ++len) length_code[len] = std::uint8_t(c);
        }
        for (int c = 0; c < 30; ++c) {
            const int end = kDistBase[c] + (1 << kDistExtra[c]);
            for (int d = kDistBase[c]; d < end; ++d) {
                if (d - 1 < 512) dist_small[d - 1] = std::uint8_t(c);
                else dist_large[(d - 1) >> 8] = std::uint8_t(c);
            }
        }
    }
    int dist_code(std::uint32_t dist) const { return dist <= 512 ? dist_small[dist - 1] : dist_large[(dist - 1) >> 8]; }
};
const Tables kTables;

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint32_t hash4(std::uint32_t v) { return (v * 0x9E3779B1u) >> (32 - kHashBits); }

// How many bytes a[0..] and b[0..] have in common, at most `limit`.
inline std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) return n + std::size_t(std::countr_zero(x) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Writes bits least significant first, as deflate wants them.
struct BitWriter {
    std::uint8_t* p;
    std::uint64_t buf = 0;
    unsigned count = 0;

    // n ≤ 32 bits of `bits`.
    void put(std::uint32_t bits, unsigned n) {
        buf |= std::uint64_t(bits) << count;
        count += n;
        if (count >= 32) {
            const auto word = std::uint32_t(buf);
            std::memcpy(p, &word, 4);
            p += 4;
            buf >>= 32;
            count -= 32;
        }
    }
    // Pads with zero bits to the next byte boundary and writes out what is pending.
    void align() {
        while (count > 0) {
            *p++ = std::uint8_t(buf);
            buf >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
        buf = 0;
    }
};

// Depths of an optimal prefix code over weights sorted ascending, computed in place: on return
// a[i] is the code length of the i-th lightest symbol (Moffat and Katajainen's method).
void minimum_redundancy(int* a, int n) {
    if (n == 1) {
        a[0] = 1;
        return;
    }
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int avail = 1, used = 0, depth = 0;
    root = n - 2;
    int next = n - 1;
    while (avail > 0) {
        while (root >= 0 && a[root] == depth) {
            ++used;
            --root;
        }
        while (avail > used) {
            a[next--] = depth;
            --avail;
        }
        avail = 2 * used;
        ++depth;
        used = 0;
    }
}

// Code lengths of at most `limit` bits for symbols [0, n) from their counts; a symbol never seen
// gets none. At least two symbols get a code, so that the code is complete.
void build_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lens) {
    struct Item {
        std::uint32_t f;
        int s;
    };
    std::array<Item, 288> items;
    int m = 0;
    for (int s = 0; s < n; ++s) {
        lens[s] = 0;
        if (freq[s]) items[std::size_t(m++)] = {freq[s], s};
    }
    if (m == 0) {
        lens[0] = lens[1] = 1;
        return;
    }
    if (m == 1) {
        lens[items[0].s] = 1;
        lens[items[0].s == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(items.begin(), items.begin() + m, [](const Item& x, const Item& y) { return x.f < y.f; });
    std::array<int, 288> depth;
    for (int i = 0; i < m; ++i) depth[std::size_t(i)] = int(items[std::size_t(i)].f);
    minimum_redundancy(depth.data(), m);
    int count[64] = {};
    int longest = 0;
    for (int i = 0; i < m; ++i) {
        ++count[depth[std::size_t(i)]];
        longest = std::max(longest, depth[std::size_t(i)]);
    }
    if (longest > limit) {
        // Fold the deeper codes into the limit, then restore the Kraft sum by moving codes down.
        for (int l = limit + 1; l <= longest; ++l) count[limit] += count[l], count[l] = 0;
        std::uint32_t total = 0;
        for (int l = limit; l > 0; --l) total += std::uint32_t(count[l]) << (limit - l);
        while (total != (1u << limit)) {
            --count[limit];
            for (int l = limit - 1; l > 0; --l)
                if (count[l]) {
                    --count[l];
                    count[l + 1] += 2;
                    break;
                }
            --total;
        }
        longest = limit;
    }
    // The lightest symbols take the longest codes.
    int i = 0;
    for (int l = longest; l >= 1; --l)
        for (int c = count[l]; c > 0; --c) lens[items[std::size_t(i++)].s] = std::uint8_t(l);
}

// Canonical codes for the lengths, bit-reversed for the least-significant-first writer.
void make_codes(const std::uint8_t* lens, int n, std::uint16_t* codes) {
    int bl_count[16] = {};
    for (int s = 0; s < n; ++s) ++bl_count[lens[s]];
    bl_count[0] = 0;
    int next[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + bl_count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lens[s];
        if (!len) continue;
        unsigned c = unsigned(next[len]++), r = 0;
        for (int b = 0; b < len; ++b, c >>= 1) r = (r << 1) | (c & 1);
        codes[s] = std::uint16_t(r);
    }
}

}  // namespace

struct DeflatePiece::State {
    // The latest position (plus `base`) of each 4-byte hash; entries below `base` are from
    // earlier pieces.
    std::uint32_t head[1u << kHashBits] = {};
    std::uint32_t base = 1;

    std::uint32_t syms[kBlockSymbols];  // a literal byte, or 1 << 31 | (length - 3) << 16 | (distance - 1)
    std::size_t nsyms = 0;
    std::uint32_t lit_freq[286] = {};
    std::uint32_t dist_freq[30] = {};

    void literal(std::uint8_t c) {
        syms[nsyms++] = c;
        ++lit_freq[c];
    }
    void match(std::size_t len, std::size_t dist) {
        syms[nsyms++] = (1u << 31) | std::uint32_t(len - 3) << 16 | std::uint32_t(dist - 1);
        ++lit_freq[257 + kTables.length_code[len]];
        ++dist_freq[kTables.dist_code(std::uint32_t(dist))];
    }

    void stored(BitWriter& bw, const std::uint8_t* raw, std::size_t n, bool final_block) const {
        do {
            const std::size_t part = std::min<std::size_t>(n, 65535);
            n -= part;
            bw.put(final_block && n == 0 ? 1 : 0, 1);
            bw.put(0, 2);
            bw.align();
            const std::uint8_t len[4] = {std::uint8_t(part), std::uint8_t(part >> 8), std::uint8_t(~part),
                                         std::uint8_t(~part >> 8)};
            std::memcpy(bw.p, len, 4);
            std::memcpy(bw.p + 4, raw, part);
            bw.p += 4 + part;
            raw += part;
        } while (n > 0);
    }

    // Writes the symbols gathered so far as one block over raw[0, n): with a code of its own, or
    // stored when that is smaller.
    void flush(BitWriter& bw, const std::uint8_t* raw, std::size_t n, bool final_block) {
        lit_freq[256] = 1;  // end of block
        std::uint8_t lit_len[286], dist_len[30];
        build_lengths(lit_freq, 286, 15, lit_len);
        build_lengths(dist_freq, 30, 15, dist_len);
        int hlit = 286, hdist = 30;
        while (hlit > 257 && !lit_len[hlit - 1]) --hlit;
        while (hdist > 1 && !dist_len[hdist - 1]) --hdist;

        // The code lengths in run-length form: each item a symbol of the code-length code and
        // its extra bits.
        std::uint8_t seq[286 + 30];
        const int total = hlit + hdist;
        std::memcpy(seq, lit_len, std::size_t(hlit));
        std::memcpy(seq + hlit, dist_len, std::size_t(hdist));
        std::uint8_t rle_sym[286 + 30], rle_extra[286 + 30];
        int nrle = 0;
        std::uint32_t cl_freq[19] = {};
        auto emit = [&](int sym, int extra) {
            rle_sym[nrle] = std::uint8_t(sym);
            rle_extra[nrle++] = std::uint8_t(extra);
            ++cl_freq[sym];
        };
        for (int i = 0; i < total;) {
            const std::uint8_t v = seq[i];
            int run = 1;
            while (i + run < total && seq[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    const int r = std::min(run, 138);
                    emit(18, r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    emit(17, run - 3);
                    run = 0;
                }
            } else {
                emit(v, 0);
                --run;
                while (run >= 3) {
                    const int r = std::min(run, 6);
                    emit(16, r - 3);
                    run -= r;
                }
            }
            while (run-- > 0) emit(v, 0);
        }
        std::uint8_t cl_len[19];
        build_lengths(cl_freq, 19, 7, cl_len);
        int hclen = 19;
        while (hclen > 4 && !cl_len[kCodeLengthOrder[hclen - 1]]) --hclen;

        // Its size against a stored block's.
        std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(hclen);
        for (int i = 0; i < nrle; ++i) {
            const int s = rle_sym[i];
            bits += cl_len[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
        }
        for (int s = 0; s < 286; ++s) bits += std::uint64_t(lit_freq[s]) * lit_len[s];
        for (int c = 0; c < 29; ++c) bits += std::uint64_t(lit_freq[257 + c]) * kLengthExtra[c];
        for (int c = 0; c < 30; ++c) bits += std::uint64_t(dist_freq[c]) * (dist_len[c] + kDistExtra[c]);
        const std::uint64_t stored_bits = (n + 5 * (n / 65535 + 1)) * 8 + 8;
        if (bits > stored_bits) {
            stored(bw, raw, n, final_block);
        } else {
            std::uint16_t lit_code[286] = {}, dist_code[30] = {}, cl_code[19] = {};
            make_codes(lit_len, 286, lit_code);
            make_codes(dist_len, 30, dist_code);
            make_codes(cl_len, 19, cl_code);
            bw.put(final_block ? 1 : 0, 1);
            bw.put(2, 2);
            bw.put(std::uint32_t(hlit - 257), 5);
            bw.put(std::uint32_t(hdist - 1), 5);
            bw.put(std::uint32_t(hclen - 4), 4);
            for (int i = 0; i < hclen; ++i) bw.put(cl_len[kCodeLengthOrder[i]], 3);
            for (int i = 0; i < nrle; ++i) {
                const int s = rle_sym[i];
                bw.put(cl_code[s], cl_len[s]);
                if (s >= 16) bw.put(rle_extra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
            }
            for (std::size_t k = 0; k < nsyms; ++k) {
                const std::uint32_t sym = syms[k];
                if (!(sym >> 31)) {
                    bw.put(lit_code[sym], lit_len[sym]);
                    continue;
                }
                const std::uint32_t len = ((sym >> 16) & 0xff) + 3, dist = (sym & 0xffff) + 1;
                const int lc = kTables.length_code[len];
                bw.put(lit_code[257 + lc] | (len - kLengthBase[lc]) << lit_len[257 + lc],
                       lit_len[257 + lc] + kLengthExtra[lc]);
                const int dc = kTables.dist_code(dist);
                bw.put(dist_code[dc] | (dist - kDistBase[dc]) << dist_len[dc], dist_len[dc] + kDistExtra[dc]);
            }
            bw.put(lit_code[256], lit_len[256]);
        }
        nsyms = 0;
        std::memset(lit_freq, 0, sizeof lit_freq);
        std::memset(dist_freq, 0, sizeof dist_freq);
    }
};

// Default-initialised: the symbol buffer is written before it is read, so its pages are faulted in
// only as far as a block fills it.
DeflatePiece::DeflatePiece() : state_(new State) {}
DeflatePiece::~DeflatePiece() = default;

std::size_t DeflatePiece::bound(std::size_t n) {
    // Every block is at most its stored form; blocks hold at least one byte a symbol.
    const std::size_t blocks = n / kBlockSymbols + 1;
    return n + 6 * (n / 65535 + 1) + 8 * blocks + 32;
}

std::size_t DeflatePiece::compress(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out) {
    State& s = *state_;
    BitWriter bw{out};
    // Positions of this piece are base + i; what the table holds from before lies below base.
    if (std::size_t(s.base) + n + 2 * kWindow > 0xF0000000u) {
        std::memset(s.head, 0, sizeof s.head);
        s.base = 1;
    }
    const std::uint32_t base = s.base;
    std::size_t block_start = 0, i = 0;
    while (i + kMinMatch <= n) {
        if (s.nsyms >= kBlockSymbols) {
            s.flush(bw, data + block_start, i - block_start, false);
            block_start = i;
        }
        const std::uint32_t v = load32(data + i);
        const std::uint32_t h = hash4(v);
        const std::uint32_t cand = s.head[h], cur = base + std::uint32_t(i);
        s.head[h] = cur;
        if (cand >= base && cur - cand <= kWindow && load32(data + (cand - base)) == v) {
            const std::size_t from = cand - base;
            const std::size_t limit = std::min(kMaxMatch, n - i);
            const std::size_t len = kMinMatch + common_length(data + from + kMinMatch, data + i + kMinMatch, limit - kMinMatch);
            s.match(len, cur - cand);
            if (len <= kIndexInside)
                for (std::size_t k = i + 1; k < i + len && k + kMinMatch <= n; ++k)
                    s.head[hash4(load32(data + k))] = base + std::uint32_t(k);
            i += len;
        } else {
            s.literal(data[i]);
            ++i;
        }
    }
    while (i < n) {
        if (s.nsyms >= kBlockSymbols) {
            s.flush(bw, data + block_start, i - block_start, false);
            block_start = i;
        }
        s.literal(data[i++]);
    }
    if (n > 0) {
        s.flush(bw, data + block_start, n - block_start, last);
    } else if (last) {
        // An empty final block with the fixed code: its end-of-block symbol is seven zero bits.
        bw.put(1, 1);
        bw.put(1, 2);
        bw.put(0, 7);
    }
    if (!last) {
        // An empty stored block: the piece ends on a byte boundary and the stream goes on.
        bw.put(0, 3);
        bw.align();
        const std::uint8_t marker[4] = {0, 0, 0xff, 0xff};
        std::memcpy(bw.p, marker, 4);
        bw.p += 4;
    }
    bw.align();
    s.base = base + std::uint32_t(n) + std::uint32_t(2 * kWindow);
    return std::size_t(bw.p - out);
}

}  // namespace veltrane::codec
