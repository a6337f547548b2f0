/*
 * Builds the field encoding on one bytes() call per side, so counting, filling and reading share a
 * layout. A failed read may leave its output partly filled.
 */
#include "base/wire.h"

#include <cstring>

namespace veltrane::wire {

void Writer::bytes(const void* data, std::size_t n) noexcept {
    if (p_ && n) {
        std::memcpy(p_, data, n);
        p_ += n;
    }
    // Counted without a buffer too, which is how the sizing pass works.
    size_ += n;
}

void Writer::u64(std::uint64_t v) noexcept {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
    bytes(b, 8);
}

void Writer::str(std::string_view s) noexcept {
    u64(s.size());
    bytes(s.data(), s.size());
}

void Writer::pairs(const Pairs& pairs) noexcept {
    u64(pairs.size());
    for (const auto& [k, v] : pairs) {
        str(k);
        str(v);
    }
}

bool Reader::u64(std::uint64_t& v) {
    unsigned char b[8];
    if (!bytes(b, 8)) return false;
    v = 0;
    // The low byte comes first, so start from the last: 01 02 and six zeros give 513.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
}

bool Reader::str(std::string& s) {
    std::uint64_t n = 0;
    // Checked before the resize, so a false length cannot cause a huge allocation.
    if (!u64(n) || n > field_limit()) return false;
    s.resize(std::size_t(n));
    return bytes(s.data(), s.size());
}

bool Reader::pairs(Pairs& out) {
    std::uint64_t n = 0;
    // Each pair takes at least its two lengths.
    if (!u64(n) || n > field_limit() / 16) return false;
    out.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string k, v;
        if (!str(k) || !str(v)) return false;
        out.emplace_back(std::move(k), std::move(v));
    }
    return true;
}

bool MemoryReader::bytes(void* into, std::size_t n) {
    if (n > rest_.size()) return false;
    // An empty view may hold a null pointer, which memcpy must not get.
    if (n) std::memcpy(into, rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
}

}  // namespace veltrane::wire
