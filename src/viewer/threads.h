#pragma once
// Worker threads of the viewer windows. A thread that cannot be started ends the process with
// the panic report "failed to spawn thread".
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace veltrane::viewer {

template <class F>
std::thread start_thread(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

}  // namespace veltrane::viewer
