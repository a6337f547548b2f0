#pragma once
// Splits a range of independent work items over a few threads.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace veltrane {

// Calls fn(begin, end) on disjoint parts of [0, count). Runs on the caller's thread alone when
// the work (count × cost_per_item) is small; otherwise uses up to eight threads.
template <class Fn>
void parallel_for(std::size_t count, std::size_t cost_per_item, Fn&& fn) {
    constexpr std::size_t min_work_per_thread = 1 << 17;
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t work = count * std::max<std::size_t>(cost_per_item, 1);
    const std::size_t threads = std::min({hw, std::size_t(8), count, std::max<std::size_t>(1, work / min_work_per_thread)});
    if (threads <= 1) {
        if (count) fn(std::size_t(0), count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const std::size_t chunk = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t b = t * chunk, e = std::min(count, b + chunk);
        if (b < e) pool.emplace_back([&fn, b, e] { fn(b, e); });
    }
    fn(std::size_t(0), std::min(count, chunk));
    for (auto& th : pool) th.join();
}

}  // namespace veltrane
