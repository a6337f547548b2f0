#pragma once
// Splitting independent work over a few threads: one pool of helper threads, kept for the life of
// the process, serves every caller (the codecs' bands, the marks' tiles and rows).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

namespace veltrane {

// Hardware threads available to one call (at least 1, at most 16).
std::size_t worker_count();

// Starts the pool's threads ahead of the first parallel_for (which otherwise starts them),
// without waiting for them: a process that knows it is about to encode calls it first.
void start_workers();

// Runs task(i) for every i in [0, count), on at most `threads` threads including the caller's,
// and returns when all are done. Items are handed out in order to whichever thread is free, so
// no two items are sure to run at the same time. An exception thrown by a task is rethrown here
// after every thread has stopped. A task may itself call parallel_for (it runs its items alone).
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

// How many threads `work` units (about one per byte touched) deserve: one per 128 K, at most eight.
std::size_t threads_for(std::size_t work);

// The part [begin, end) of `count` items that worker `index` of `workers` takes.
inline std::pair<std::size_t, std::size_t> share(std::size_t count, std::size_t index, std::size_t workers) {
    const std::size_t chunk = (count + workers - 1) / workers;
    const std::size_t b = std::min(count, index * chunk);
    return {b, std::min(count, b + chunk)};
}

// Calls fn(begin, end) on disjoint parts of [0, count), on several of the pool's threads when the
// work (count × cost_per_item) is large enough to pay for them.
template <class Fn>
void parallel_ranges(std::size_t count, std::size_t cost_per_item, Fn&& fn) {
    if (count == 0) return;
    const std::size_t threads = std::min(count, threads_for(count * std::max<std::size_t>(cost_per_item, 1)));
    if (threads <= 1) return fn(std::size_t(0), count);
    parallel_for(threads, threads, [&](std::size_t t) {
        auto [b, e] = share(count, t, threads);
        if (b < e) fn(b, e);
    });
}

// Calls fn(index, count) on `count` threads at once, the caller's among them, and waits for all:
// for work whose parts wait for each other (a barrier), which the pool cannot promise. The
// others are started for the call (named `name`); one that cannot be started ends the process
// with the panic "failed to spawn thread".
void run_together(std::size_t count, const char* name, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace veltrane
