#pragma once
// How the benchmarks sum up their runs.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace veltrane::bench {

// The median of the measurements (the mean of the two middle ones for an even count); `none`
// when there are none.
inline double median(std::vector<double> v, double none = 0) {
    if (v.empty()) return none;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace veltrane::bench
