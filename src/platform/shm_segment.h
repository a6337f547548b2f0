#pragma once
// A System V shared-memory segment attached on our side and on the X server's (MIT-SHM), and the
// images over it: the one way screen pixels pass through shared memory. The capture's bands
// (platform/screen.cpp) and the frozen screen's grab and dimmed bands (platform/frozen_screen.cpp)
// are made and read with these.
//
// The segment keeps its place in memory for as long as it lives (it neither copies nor moves):
// an XImage made by XShmCreateImage points at info(), so make the image with info() and keep the
// segment at least as long as the image. The system removes the segment once both sides detach.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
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

// An XImage, freed with XDestroyImage: one made over a segment frees only itself, never the
// segment's memory.
struct XImageFree {
    void operator()(XImage* img) const { XDestroyImage(img); }
};
using XImagePtr = std::unique_ptr<XImage, XImageFree>;

// An image of width x height pixels of `visual` and `depth` over `seg`'s memory from byte
// `offset` on (XShmCreateImage). It may be made before the segment is attached, to learn its
// bytes_per_line: its `data` then is null until set to the attached memory. Null when refused.
XImagePtr shm_image(const X11Connection& conn, Visual* visual, int depth, ShmSegment& seg, std::uint32_t width,
                    std::uint32_t height, std::size_t offset = 0);
// The server writes the pixels of `drawable` from (x, y) on, the image's size, into the image
// (XShmGetImage), and has done so on return. Error: "XShmGetImage failed: <the X error>".
Status shm_get_image(const X11Connection& conn, Drawable drawable, XImage* img, int x, int y);

// Faults in the pages of a fresh mapping ahead of use, a few threads at a time for large ones.
void populate_pages(void* addr, std::size_t bytes);

}  // namespace veltrane
