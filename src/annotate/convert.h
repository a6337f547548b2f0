#pragma once
// Row kernels between straight RGBA and the rasteriser's premultiplied B,G,R,A.
#include <cstddef>
#include <cstdint>

namespace veltrane {

void rgba_to_premul_bgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
void premul_bgra_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

// Source-over of one solid colour at full coverage, given as its per-channel result table
// (table[c][v]: channel c of B, G, R, A holding v afterwards).
struct SolidOver {
    std::uint8_t table[4][256];
    // When the table is d' = s + d × (255 − sa) / 255 (rounded as the rasteriser does), the
    // premultiplied source and the factor, for a faster path.
    bool linear = false;
    std::uint8_t src[4] = {0, 0, 0, 0};  // B, G, R, A
    std::uint8_t keep = 0;               // 255 − sa
    void derive_linear();
};
void solid_over_bgra(const SolidOver& op, std::uint8_t* bgra, std::size_t pixels);
void solid_over_rgba(const SolidOver& op, std::uint8_t* rgba, std::size_t pixels);

}  // namespace veltrane
