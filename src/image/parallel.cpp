/*
 * Shares out numbered work items through one atomic counter, so a slow item holds up only the
 * thread running it.
 */
#include "image/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"

namespace veltrane::codec {

std::size_t worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 for unknown, which becomes 1 here; 24 becomes 16.
    return std::clamp<std::size_t>(n, 1, 16);
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
    // Three items on eight threads use three; zero items still give clamp a valid upper bound of
    // 1.
    threads = std::clamp<std::size_t>(threads, 1, count ? count : 1);
    if (threads == 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto run = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                task(i);
            } catch (...) {
                std::lock_guard lock(error_lock);
                // Later exceptions are dropped, and items already started still finish.
                if (!first_error) first_error = std::current_exception();
                next.store(count, std::memory_order_relaxed);  // hand out no more work
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
    // The caller is the last worker. Since run() catches what tasks throw, the joins are still
    // reached.
    run();
    for (auto& t : pool) t.join();
    // Needs no lock: the joins ended every other writer.
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace veltrane::codec
