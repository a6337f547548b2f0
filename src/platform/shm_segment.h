#pragma once
// A System V shared-memory segment attached on our side and on the X server's (MIT-SHM), the
// one way screen pixels reach us through shared memory: the capture's bands (platform/screen.cpp)
// and the overlay's frozen screen (overlay/frozen_screen.cpp) both hold theirs in one.
//
// The segment keeps its place in memory for as long as it lives (it neither copies nor moves):
// an XImage made by XShmCreateImage points at info(), so make the image with info() and keep the
// segment at least as long as the image. The system removes the segment once both sides detach.
#include <cstddef>

#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane {

class ShmSegment {
public:
    enum class Pages { lazy, populated };

    ShmSegment() = default;
    ~ShmSegment() { detach(); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    // Detaches any earlier segment, then makes one of `bytes` and attaches it on both sides of
    // `conn` (a connection from X11Connection::open, whose errors are trapped). With
    // Pages::populated its pages are faulted in on our side first. False when the system or the
    // server refuses it (a remote server, no permission), the segment then left empty.
    bool attach(const X11Connection& conn, std::size_t bytes, Pages pages = Pages::lazy);
    // Detaches both sides and waits for the server to have done so; nothing when empty.
    void detach();
    // Detaches our side only, for a server that has gone.
    void abandon();

    explicit operator bool() const { return info_.shmaddr != nullptr; }
    char* data() const { return info_.shmaddr; }
    std::size_t size() const { return bytes_; }
    XShmSegmentInfo* info() { return &info_; }

private:
    const X11Connection* conn_ = nullptr;
    XShmSegmentInfo info_{};
    std::size_t bytes_ = 0;
};

// Faults in the pages of a fresh mapping ahead of use, a few threads at a time for large ones.
void populate_pages(void* addr, std::size_t bytes);

}  // namespace veltrane
