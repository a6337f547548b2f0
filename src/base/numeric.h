#pragma once
// Saturating conversions: every float that becomes an integer goes through these.
// NaN becomes 0, values beyond the target's range become its bounds.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace veltrane {

template <class Int, class Float>
constexpr Int saturate_cast(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (v != v) return 0;  // NaN
    constexpr long double lo = static_cast<long double>(std::numeric_limits<Int>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<Int>::max());
    const long double x = static_cast<long double>(v);
    if (x <= lo) return std::numeric_limits<Int>::min();
    if (x >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);  // truncates toward zero
}

inline std::uint32_t to_u32(double v) { return saturate_cast<std::uint32_t>(v); }
inline std::int32_t to_i32(double v) { return saturate_cast<std::int32_t>(v); }
inline std::int64_t to_i64(double v) { return saturate_cast<std::int64_t>(v); }
inline std::uint64_t to_u64(double v) { return saturate_cast<std::uint64_t>(v); }

// Rounds half away from zero, then saturates.
inline std::int64_t round_i64(double v) { return saturate_cast<std::int64_t>(std::round(v)); }
inline std::int32_t round_i32(double v) { return saturate_cast<std::int32_t>(std::round(v)); }
inline std::uint32_t round_u32(double v) { return saturate_cast<std::uint32_t>(std::round(v)); }

// Integer saturating add/mul for sizes.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace veltrane
