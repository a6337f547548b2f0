/*
 * Shortens thread names to what pthread_setname_np accepts, then applies them to the calling
 * thread.
 */
#include "base/thread.h"

namespace veltrane {

std::string thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;  // 16 with the terminating NUL
    if (name.size() <= limit) return std::string(name);
    // name[cut] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's start.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void name_this_thread(std::string_view name) {
    const std::string cut = thread_name(name);
    (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace veltrane
