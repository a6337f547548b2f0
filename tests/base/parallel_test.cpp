/*
 * Drives parallel_for from several threads at once, from inside its own tasks and past a throwing
 * task. Atomic counters record the calls, since tasks may run on different threads, and are read
 * once parallel_for has returned or the calling threads are joined.
 */
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"

namespace veltrane {
namespace {

TEST(ParallelFor, CallersAtTheSameTimeEachGetEveryItemOnce) {
    // Several threads share the pool's helpers, as an upload worker and the marks renderer do.
    constexpr std::size_t kCallers = 4, kItems = 2000;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    // Atomics can't be copied, so each row is built at its full size and moved in.
    for (auto& r : runs) r = std::vector<std::atomic<int>>(kItems);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            // Each round covers the next 100 items: round 3 with i = 7 counts item 307, so 20
            // rounds touch all 2000 once.
            for (int round = 0; round < 20; ++round)
                parallel_for(kItems / 20, 16, [&](std::size_t i) { ++runs[c][round * (kItems / 20) + i]; });
        });
    for (auto& t : callers) t.join();
    for (std::size_t c = 0; c < kCallers; ++c)
        for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[c][i], 1) << "caller " << c << " item " << i;
}

TEST(ParallelFor, ATaskMayRunAParallelForOfItsOwn) {
    std::atomic<int> inner{0};
    // 64 outer tasks of 10 inner items each give 640.
    parallel_for(64, 16, [&](std::size_t) { parallel_for(10, 16, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner, 640);
}

TEST(ParallelFor, ATaskFailureReachesTheCallerAndThePoolGoesOn) {
    EXPECT_THROW(parallel_for(1000, 16,
                                     [&](std::size_t i) {
                                         if (i == 10) throw std::runtime_error("item 10");
                                     }),
                 std::runtime_error);
    std::atomic<int> after{0};
    parallel_for(100, 16, [&](std::size_t) { ++after; });
    EXPECT_EQ(after, 100);
}

}  // namespace
}  // namespace veltrane
