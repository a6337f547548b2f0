/*
 * Moves screen pixels through memory shared with the X server. A segment is created, attached on
 * both sides and marked for removal at once, then images are laid over it and filled by the
 * server. Each request that can be refused is followed by a sync, which turns the asynchronous X
 * error into a return value.
 */
#include "platform/shm_segment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>

#include "base/parallel.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace veltrane {

void populate_pages(void* addr, std::size_t bytes) {
    constexpr std::size_t chunk = std::size_t(16) << 20;
    const std::size_t page = 4096;
    // One part per full 16 MiB, from 1 to 4: 40 MiB gives two parts of 20 MiB, 100 MiB four of 25
    // MiB.
    const std::size_t parts = std::clamp<std::size_t>(bytes / chunk, 1, 4);
    const std::size_t step = (bytes / parts + page - 1) / page * page;
    parallel_for(parts, parts, [=](std::size_t i) {
        const std::size_t off = i * step;
        // The result is ignored because this only saves time: where the kernel refuses the advice,
        // pages fault in on first touch.
        if (off < bytes) madvise(static_cast<char*>(addr) + off, std::min(step, bytes - off), MADV_POPULATE_WRITE);
    });
}

bool ShmSegment::attach(const X11Connection& conn, std::size_t bytes, Pages pages) {
    detach();
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        // With nothing attached, the segment would otherwise outlive the process.
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    if (pages == Pages::populated) populate_pages(addr, bytes);
    info_ = {};
    info_.shmid = id;
    info_.shmaddr = static_cast<char*>(addr);
    info_.readOnly = False;
    XShmAttach(conn.display(), &info_);
    const bool ok = conn.sync_and_take_error() == 0;
    // Both sides hold an attachment now (or the server refused); the segment goes away with them.
    shmctl(id, IPC_RMID, nullptr);
    if (!ok) {
        shmdt(addr);
        info_ = {};
        return false;
    }
    conn_ = &conn;
    bytes_ = bytes;
    return true;
}

void ShmSegment::detach() {
    if (!info_.shmaddr) return;
    XShmDetach(conn_->display(), &info_);
    // Waits until the server has let go, and clears any error so that a later call is not blamed
    // for it.
    conn_->sync_and_take_error();
    abandon();
}

void ShmSegment::abandon() {
    if (info_.shmaddr) shmdt(info_.shmaddr);
    info_ = {};
    bytes_ = 0;
    conn_ = nullptr;
}

XImagePtr shm_image(const X11Connection& conn, Visual* visual, int depth, ShmSegment& seg, std::uint32_t width,
                    std::uint32_t height, std::size_t offset) {
    // Before attach there is no base to add `offset` to, so the image starts with null data.
    char* data = seg.data() != nullptr ? seg.data() + offset : nullptr;
    return XImagePtr(XShmCreateImage(conn.display(), visual, static_cast<unsigned>(depth), ZPixmap, data, seg.info(),
                                     width, height));
}

Status shm_get_image(const X11Connection& conn, Drawable drawable, XImage* img, int x, int y) {
    const Bool ok = XShmGetImage(conn.display(), drawable, img, x, y, AllPlanes);
    const int e = conn.sync_and_take_error();
    if (ok && e == 0) return {};
    return failf("XShmGetImage failed: {}", e != 0 ? x_error_text(conn.display(), e) : "no image");
}

}  // namespace veltrane
