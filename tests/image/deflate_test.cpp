#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "image/deflate.h"

namespace veltrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses `data` cut into pieces of the given sizes (the rest is the last piece), each by its
// own compressor as the PNG bands are, and wraps them as one zlib stream.
Bytes compress_in_pieces(const Bytes& data, const std::vector<std::size_t>& cuts) {
    Bytes out = {0x78, 0x5e};
    std::size_t at = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const bool last = k == cuts.size();
        const std::size_t n = last ? data.size() - at : cuts[k];
        codec::DeflatePiece piece;
        const std::size_t room = codec::DeflatePiece::bound(n);
        const std::size_t old = out.size();
        out.resize(old + room);
        const std::size_t written = piece.compress(data.data() + at, n, last, out.data() + old);
        EXPECT_LE(written, room);
        out.resize(old + written);
        at += n;
    }
    const uLong adler = adler32(1, data.data(), uInt(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(adler >> shift));
    return out;
}

// zlib's inflate of the whole stream, which also checks the Adler-32 and that the stream ends.
Bytes inflate_all(const Bytes& stream, std::size_t expected) {
    Bytes out(expected + 1);
    uLongf size = uLongf(out.size());
    const int rc = uncompress(out.data(), &size, stream.data(), uLong(stream.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(size);
    return out;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = std::uint8_t(rng() % unsigned(alphabet));
    return b;
}

// Bytes whose counts follow the Fibonacci numbers, shuffled: an optimal code for them is deeper
// than deflate's 15 bits, so the lengths must be limited.
Bytes fibonacci_bytes() {
    Bytes b;
    std::uint64_t f0 = 1, f1 = 1;
    for (int sym = 0; sym < 26; ++sym) {
        b.insert(b.end(), f0, std::uint8_t(sym * 7));
        const std::uint64_t f2 = f0 + f1;
        f0 = f1, f1 = f2;
    }
    std::mt19937 rng(3);
    std::shuffle(b.begin(), b.end(), rng);
    return b;
}

// A pattern repeated at a distance: at the window's edge matches must reach exactly back to it,
// one further they must not.
Bytes repeated(std::size_t period, std::size_t copies) {
    const Bytes unit = random_bytes(period, std::uint32_t(period));
    Bytes b;
    for (std::size_t i = 0; i < copies; ++i) b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

TEST(DeflatePiece, ZlibInflatesEveryPieceSequenceBackExactly) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::size_t> cuts;
    };
    Bytes text;
    for (int i = 0; i < 40000; ++i) text.push_back(std::uint8_t("the quick brown fox jumps over the lazy dog "[(i * 7) % 44] + (i % 97 == 0)));
    const Case cases[] = {
        {"empty", {}, {}},
        {"empty pieces around data", Bytes(1000, 9), {0, 0, 500, 0}},
        {"one byte", {42}, {}},
        {"three bytes", {1, 2, 3}, {}},
        {"long run of zeros", Bytes(1 << 20, 0), {}},
        {"runs cut mid-run", Bytes(300000, 0xAB), {70000, 1, 3, 100000}},
        {"incompressible, several stored blocks", random_bytes(200000, 1), {65535, 65536}},
        {"small alphabet", random_bytes(300000, 2, 4), {}},
        {"many blocks of text", text, {12345}},
        {"length limit", fibonacci_bytes(), {}},
        {"period at the window's edge", repeated(32768, 3), {}},
        {"period beyond the window", repeated(32769, 3), {}},
        {"short period", repeated(3, 50000), {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = compress_in_pieces(c.data, c.cuts);
        EXPECT_EQ(inflate_all(stream, c.data.size()), c.data);
    }
}

TEST(DeflatePiece, ACompressorReusedAcrossPiecesNeverMatchesIntoAnEarlierOne) {
    // The same compressor for piece after piece (as a thread does for its bands): the data of
    // one piece is in its table when the next comes, but is not in the decoder's window.
    codec::DeflatePiece piece;
    const Bytes a = repeated(1000, 20), b = a;
    Bytes stream = {0x78, 0x5e};
    for (const Bytes* d : {&a, &b}) {
        const std::size_t old = stream.size();
        stream.resize(old + codec::DeflatePiece::bound(d->size()));
        stream.resize(old + piece.compress(d->data(), d->size(), d == &b, stream.data() + old));
    }
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    const uLong adler = adler32(1, whole.data(), uInt(whole.size()));
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(std::uint8_t(adler >> shift));
    EXPECT_EQ(inflate_all(stream, whole.size()), whole);
}

TEST(DeflatePiece, RepetitiveDataShrinks) {
    const Bytes zeros(1 << 20, 0);
    EXPECT_LT(compress_in_pieces(zeros, {}).size(), zeros.size() / 200);
    const Bytes random = random_bytes(100000, 5);
    EXPECT_LT(compress_in_pieces(random, {}).size(), random.size() + random.size() / 100);
}

}  // namespace
}  // namespace veltrane
