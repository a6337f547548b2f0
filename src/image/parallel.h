#pragma once
// A tiny fork-join helper for the codecs: splits independent work items over a few threads,
// kept for the life of the process.
#include <cstddef>
#include <functional>

namespace veltrane::codec {

// Hardware threads available to one codec call (at least 1, at most 16).
std::size_t worker_count();

// Starts the threads ahead of the first parallel_for (which otherwise starts them), without
// waiting for them: a process that knows it is about to encode calls it first.
void start_workers();

// Runs task(i) for every i in [0, count), on at most `threads` threads including the caller's,
// and returns when all are done. Items are handed out in order to whichever thread is free.
// An exception thrown by a task is rethrown here after every thread has stopped.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

}  // namespace veltrane::codec
