#include "annotate/convert.h"

#include <cstring>

#include "annotate/pixels.h"

// Built for AVX2 too where the processor has it: these loops are wide byte arithmetic.
#define VELTRANE_WIDE __attribute__((target_clones("avx2", "default")))

namespace veltrane {

namespace {

VELTRANE_WIDE bool all_opaque(const std::uint8_t* p, std::size_t pixels) {
    // Whole pixels as 32-bit words, so the loop runs wide; the alpha byte is the fourth.
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t w;
        std::memcpy(&w, p + i * 4, 4);
        all &= w;
    }
    std::uint8_t bytes[4];
    std::memcpy(bytes, &all, 4);
    return bytes[3] == 255;
}

// R and B swapped; A kept. The same in both directions for opaque pixels.
VELTRANE_WIDE void swap_red_blue(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t r = s[i * 4], g = s[i * 4 + 1], b = s[i * 4 + 2], a = s[i * 4 + 3];
        d[i * 4] = b;
        d[i * 4 + 1] = g;
        d[i * 4 + 2] = r;
        d[i * 4 + 3] = a;
    }
}

inline std::uint8_t mul_u16(std::uint16_t x, std::uint16_t y) {
    const std::uint16_t t = std::uint16_t(x * y + 0x80);
    return std::uint8_t(std::uint16_t((t >> 8) + t) >> 8);
}

// d = s + d × keep / 255 per byte, the source in the pixel's own channel order.
VELTRANE_WIDE void over_linear(std::uint8_t* p, std::size_t pixels, const std::uint8_t s[4], std::uint8_t keep) {
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 4; ++c) p[i * 4 + c] = std::uint8_t(s[c] + mul_u16(p[i * 4 + c], keep));
}

}  // namespace

void rgba_to_premul_bgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    if (all_opaque(src, pixels)) return swap_red_blue(src, dst, pixels);
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        dst[0] = mul_un8(src[2], a);
        dst[1] = mul_un8(src[1], a);
        dst[2] = mul_un8(src[0], a);
        dst[3] = std::uint8_t(a);
    }
}

void premul_bgra_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    if (all_opaque(src, pixels)) return swap_red_blue(src, dst, pixels);
    for (std::size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        dst[0] = unpremultiply(src[2], a);
        dst[1] = unpremultiply(src[1], a);
        dst[2] = unpremultiply(src[0], a);
        dst[3] = std::uint8_t(a);
    }
}

void SolidOver::derive_linear() {
    // The alpha channel of a transparent pixel becomes the source alpha; its colour channels the
    // source colour; check every entry against the formula.
    for (int c = 0; c < 4; ++c) src[c] = table[c][0];
    keep = std::uint8_t(255 - src[3]);
    linear = true;
    for (int c = 0; c < 4 && linear; ++c)
        for (int v = 0; v < 256 && linear; ++v)
            linear = table[c][v] == std::uint8_t(src[c] + mul_u16(std::uint16_t(v), keep));
}

void solid_over_bgra(const SolidOver& op, std::uint8_t* p, std::size_t pixels) {
    if (op.linear) return over_linear(p, pixels, op.src, op.keep);
    for (std::size_t i = 0; i < pixels * 4; ++i) p[i] = op.table[i % 4][p[i]];
}

void solid_over_rgba(const SolidOver& op, std::uint8_t* p, std::size_t pixels) {
    if (all_opaque(p, pixels)) {
        if (op.linear) {
            const std::uint8_t s[4] = {op.src[2], op.src[1], op.src[0], op.src[3]};
            return over_linear(p, pixels, s, op.keep);
        }
        for (std::size_t i = 0; i < pixels; ++i, p += 4) {
            p[0] = op.table[2][p[0]];
            p[1] = op.table[1][p[1]];
            p[2] = op.table[0][p[2]];
            p[3] = op.table[3][p[3]];
        }
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        std::uint8_t q[4];
        rgba_to_premul_bgra(p, q, 1);
        for (int c = 0; c < 4; ++c) q[c] = op.table[c][q[c]];
        premul_bgra_to_rgba(q, p, 1);
    }
}

}  // namespace veltrane
