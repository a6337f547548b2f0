#pragma once
// Starting threads. Every thread the program starts has a name of its own (at most 15 bytes, the
// kernel's limit; a longer one is cut): crash reports print the name of the thread that failed,
// and `top -H` and debuggers show it.
//
// try_start_thread reports a thread that cannot be started (no memory for its stack, the process
// at its thread limit) as an error, for callers that can do without it; start_thread and
// start_detached end the process with the panic "failed to spawn thread" instead, for work that
// has no other way to be done. No std::system_error escapes any of them.
#include <pthread.h>

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace veltrane {

// The name a thread is given for `name`: cut to 15 bytes, never inside a UTF-8 sequence.
std::string thread_name(std::string_view name);

// Names the calling thread (thread_name of `name`); failures are ignored.
void name_this_thread(std::string_view name);

template <class F>
Result<std::thread> try_start_thread(std::string_view name, F&& body) {
    try {
        return std::thread([name = thread_name(name), body = std::decay_t<F>(std::forward<F>(body))]() mutable {
            name_this_thread(name);
            std::move(body)();
        });
    } catch (const std::system_error& e) {
        return failf("couldn't start the thread '{}': {}", thread_name(name), e.what());
    }
}

template <class F>
std::thread start_thread(std::string_view name, F&& body) {
    auto thread = try_start_thread(name, std::forward<F>(body));
    if (!thread) panic("failed to spawn thread");
    return std::move(*thread);
}

// A thread nobody joins, for work the caller can do without: false when it could not start.
template <class F>
bool try_start_detached(std::string_view name, F&& body) {
    auto thread = try_start_thread(name, std::forward<F>(body));
    if (!thread) return false;
    thread->detach();
    return true;
}

// A thread nobody joins: it ends with its body, or with the process.
template <class F>
void start_detached(std::string_view name, F&& body) {
    start_thread(name, std::forward<F>(body)).detach();
}

}  // namespace veltrane
