/*
 * Computes SHA-256 and decodes Base64 with plain code of its own, and hands Ed25519 checks to a
 * function table obtained from a separate module. A digest takes a number of update calls followed
 * by one hex_digest, which pads the stream and so uses the state up. Hashing a file drives that
 * same class over chunks read from one descriptor. Failures come back as error values, and no
 * state is shared between calls except what a digest object holds.
 */
#include "update/update_crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/plugin.h"
#include "update/verify_internal.h"

namespace veltrane {

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

// SHA-256 (FIPS 180-4) of our own: the updater is its only user, and OpenSSL costs every
// process that links it a millisecond of loading.
struct Sha256::Ctx {
    // Chaining state: each compress adds its result in here, and hex_digest prints these words
    // once the padding has gone through.
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64];
    // Stays below 64 between calls, so hex_digest has room for its first padding byte.
    std::size_t used = 0;      // bytes waiting in `block`
    std::uint64_t length = 0;  // bytes fed in all

    // Mixes one block into `h`; `p` must have 64 readable bytes, with no alignment needed because
    // words are assembled byte by byte.
    void compress(const unsigned char* p) {
        std::uint32_t w[64];
        // Big-endian whatever the machine: 61 62 63 80 becomes 0x61626380. The casts come before
        // the shifts so that a high byte is not shifted into the sign bit of an int.
        for (int t = 0; t < 16; ++t)
            w[t] = std::uint32_t(p[4 * t]) << 24 | std::uint32_t(p[4 * t + 1]) << 16 | std::uint32_t(p[4 * t + 2]) << 8 |
                   p[4 * t + 3];
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 =
                k + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable takes its neighbour's old value before that
            // neighbour is overwritten, so `e` must read `d` before `d` becomes `c`.
            k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}

// Defined here because unique_ptr needs the complete Ctx to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    Ctx& c = *ctx_;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    c.length += n;
    // Tops up a waiting partial block first. With 60 bytes waiting and 100 fed, 4 complete the
    // block, 64 are compressed straight from the input and 32 wait.
    if (c.used) {
        const std::size_t take = std::min(n, 64 - c.used);
        std::memcpy(c.block + c.used, p, take);
        c.used += take, p += take, n -= take;
        // Still not full, so `n` is 0; going on would reset `used` to 0 and lose the waiting
        // bytes.
        if (c.used < 64) return;
        c.compress(c.block);
        c.used = 0;
    }
    for (; n >= 64; p += 64, n -= 64) c.compress(p);
    std::memcpy(c.block, p, n);
    c.used = n;
}

std::string Sha256::hex_digest() {
    Ctx& c = *ctx_;
    // Taken from the count of fed bytes, which the padding below does not change.
    const std::uint64_t bits = c.length * 8;
    c.block[c.used++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes waiting the marker makes 56 and
    // all fits; with 56 it makes 57, so this block is zero-filled and the length goes into
    // another.
    if (c.used > 56) {
        std::memset(c.block + c.used, 0, 64 - c.used);
        c.compress(c.block);
        c.used = 0;
    }
    std::memset(c.block + c.used, 0, 56 - c.used);
    for (int i = 0; i < 8; ++i) c.block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    c.compress(c.block);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint32_t word : c.h)
        for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(word >> shift) & 15]);
    return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
    // Only a regular file of our own: a pipe or a link planted at the name is no archive.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return failf("couldn't open {}", file.string());
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the one read. O_NONBLOCK
    // above lets a pipe without a writer reach this refusal instead of hanging in open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failf("couldn't open {}", file.string());
    }
    Sha256 sha;
    std::array<char, 65536> buf;
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return failf("couldn't read {}", file.string());
        }
        if (got == 0) break;
        // A short read is fine, since the digest does not depend on how the bytes are split.
        sha.update(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return sha.hex_digest();
}

Result<std::string> decode_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return failf("invalid Base64: length {} is not a multiple of 4", text.size());
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // "=" is accepted in the last two positions only, and the branch below refuses any other
        // character after it.
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
        } else if (padding > 0 || value(c) < 0) {
            return failf("invalid Base64: unexpected byte 0x{:02x} at offset {}", static_cast<unsigned char>(c), i);
        }
    }
    if (padding == 1 && text.back() != '=') return fail("invalid Base64 padding");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        // Padding counts as zero bits: "TWE=" gives 19, 22, 4, 0, so the group is 0x4d6100 and the
        // bytes are "Ma" plus a zero that the final resize drops.
        for (std::size_t k = 0; k < 4; ++k) group = group << 6 | std::uint32_t(text[i + k] == '=' ? 0 : value(text[i + k]));
        out.push_back(static_cast<char>(group >> 16));
        out.push_back(static_cast<char>(group >> 8));
        out.push_back(static_cast<char>(group));
    }
    out.resize(out.size() - padding);
    return out;
}

Status verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                      std::string_view mismatch_message) {
    // Checked before the module is requested, so a key of the wrong length fails without it.
    if (public_key.size() != 32) return fail("bad key");
    auto api = plugin_api<VerifyApi>(VERIFY_MODULE, VERIFY_ENTRY);
    if (!api) return fail(Error("couldn't check the update's signature").caused_by(api.error().full()));
    PluginBytes error{nullptr, 0};
    const int failed = (*api)->verify_ed25519(plugin_view(public_key), plugin_view(signature), plugin_view(message),
                                              plugin_view(mismatch_message), &error);
    return plugin_status(failed, error);
}

}  // namespace veltrane
