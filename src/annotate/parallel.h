#pragma once
// Splits independent work over a few threads.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace veltrane {

// How many threads `work` units (about one per byte touched) deserve: one per 128 K, at most eight.
inline std::size_t threads_for(std::size_t work) {
    constexpr std::size_t min_work_per_thread = 1 << 17;
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({hw, std::size_t(8), work / min_work_per_thread}));
}

// Calls fn(index, count) on `count` threads, the caller's among them, and waits for all.
template <class Fn>
void run_threads(std::size_t count, Fn&& fn) {
    std::vector<std::thread> pool;
    pool.reserve(count ? count - 1 : 0);
    for (std::size_t t = 1; t < count; ++t) pool.emplace_back([&fn, t, count] { fn(t, count); });
    fn(std::size_t(0), std::max<std::size_t>(count, 1));
    for (auto& th : pool) th.join();
}

// The part [begin, end) of `count` items that worker `index` of `workers` takes.
inline std::pair<std::size_t, std::size_t> share(std::size_t count, std::size_t index, std::size_t workers) {
    const std::size_t chunk = (count + workers - 1) / workers;
    const std::size_t b = std::min(count, index * chunk);
    return {b, std::min(count, b + chunk)};
}

// Calls fn(begin, end) on disjoint parts of [0, count), on several threads when the work
// (count × cost_per_item) is large enough to pay for them.
template <class Fn>
void parallel_for(std::size_t count, std::size_t cost_per_item, Fn&& fn) {
    if (count == 0) return;
    const std::size_t threads = std::min(count, threads_for(count * std::max<std::size_t>(cost_per_item, 1)));
    if (threads <= 1) return fn(std::size_t(0), count);
    run_threads(threads, [&](std::size_t t, std::size_t n) {
        auto [b, e] = share(count, t, n);
        if (b < e) fn(b, e);
    });
}

}  // namespace veltrane
