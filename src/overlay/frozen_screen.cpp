/*
 * Copies the main monitor's part of the X root window, through a shared memory segment when one
 * could be set up and through XGetImage otherwise. Opening connects, finds the monitor and readies
 * the segment; a grab looks the monitor up again, refills the buffer and returns a view of it,
 * which the conversion turns into an RGBA image. That view points into memory owned here, so the
 * next grab overwrites or frees it: convert it first.
 */
#include "overlay/frozen_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane {

struct FrozenScreen::Impl {
    X11Connection conn;
    ScreenRect monitor;
    bool shm = false;
    XShmSegmentInfo seg{};
    std::size_t seg_bytes = 0;
    XImage* image = nullptr;       // over the segment, the monitor's size
    XImage* plain = nullptr;       // the last XGetImage without shared memory

    // The connection is a member, so it is still open while this body runs. The server's detach is
    // flushed with XSync before our own mapping goes.
    ~Impl() {
        Display* d = conn.display();
        if (plain) XDestroyImage(plain);
        if (image) XDestroyImage(image);  // frees the XImage only, never the segment
        if (seg.shmaddr) {
            if (d) {
                XShmDetach(d, &seg);
                XSync(d, False);
            }
            shmdt(seg.shmaddr);
        }
    }

    Result<ScreenRect> main_monitor_rect() {
        auto main = x11_main_monitor(conn.display());
        if (!main) return std::unexpected(main.error());
        return main->bounds;
    }

    // False at any step means grabs use XGetImage instead. The size comes from `monitor`, which
    // must be set before the call.
    bool ready_segment() {
        Display* d = conn.display();
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return false;
        Visual* visual = DefaultVisual(d, conn.screen());
        int depth = DefaultDepth(d, conn.screen());
        image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &seg, monitor.width,
                                monitor.height);
        if (!image) return false;
        // Uses the row length Xlib chose, padding included: 1920x1080 at 4 bytes a pixel gives
        // 7680 * 1080 = 8294400 bytes.
        seg_bytes = static_cast<std::size_t>(image->bytes_per_line) * monitor.height;
        int id = shmget(IPC_PRIVATE, seg_bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* addr = shmat(id, nullptr, 0);
        // shmat reports failure as -1, not null.
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        seg.shmid = id;
        seg.shmaddr = static_cast<char*>(addr);
        seg.readOnly = False;
        image->data = seg.shmaddr;
        // A refused attach arrives later as an X error, not as a return value, so errors are
        // trapped first and the sync below brings the answer in.
        X11Connection::trap_errors();
        XShmAttach(d, &seg);
        int e = conn.sync_and_take_error();
        shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
        if (e != 0) {
            shmdt(seg.shmaddr);
            // A cleared shmaddr keeps the destructor from detaching this segment again.
            seg = {};
            return false;
        }
        // Touch every page on our side, then let the server write the whole segment once: the
        // first real grab then faults in nothing on either side.
        std::memset(seg.shmaddr, 0, seg_bytes);
        XShmGetImage(d, conn.root(), image, monitor.x, monitor.y, AllPlanes);
        return conn.sync_and_take_error() == 0;
    }
};

FrozenScreen::FrozenScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrozenScreen::~FrozenScreen() = default;

Result<std::unique_ptr<FrozenScreen>> FrozenScreen::open() {
    auto conn = X11Connection::open();
    if (!conn) return std::unexpected(conn.error());
    auto impl = std::make_unique<Impl>();
    impl->conn = std::move(*conn);
    auto mon = impl->main_monitor_rect();
    if (!mon) return std::unexpected(mon.error());
    impl->monitor = *mon;
    // A failed segment does not fail the opening; it only selects the slower path.
    impl->shm = impl->ready_segment();
    return std::unique_ptr<FrozenScreen>(new FrozenScreen(std::move(impl)));
}

ScreenRect FrozenScreen::monitor() const { return impl_->monitor; }

Result<FrozenGrab> FrozenScreen::grab() {
    Impl& im = *impl_;
    Display* d = im.conn.display();
    // The main monitor may have changed since standby began (another one made main, a new
    // size): the grab follows it, and a new size needs a new segment.
    auto mon = im.main_monitor_rect();
    if (!mon) return std::unexpected(mon.error());
    // A monitor that only moved keeps its segment, since the position is passed with each grab.
    // For a new size the old segment goes first, and `monitor` is updated before ready_segment
    // reads it.
    if (im.shm && (mon->width != im.monitor.width || mon->height != im.monitor.height)) {
        if (im.image) XDestroyImage(im.image);
        im.image = nullptr;
        XShmDetach(d, &im.seg);
        XSync(d, False);
        shmdt(im.seg.shmaddr);
        im.seg = {};
        im.monitor = *mon;
        im.shm = im.ready_segment();
    }
    im.monitor = *mon;
    FrozenGrab g;
    g.monitor = im.monitor;
    g.width = im.monitor.width;
    g.height = im.monitor.height;
    if (im.shm) {
        Bool ok = XShmGetImage(d, im.conn.root(), im.image, im.monitor.x, im.monitor.y, AllPlanes);
        int e = im.conn.sync_and_take_error();
        if (!ok || e != 0) return failf("XShmGetImage failed: error {}", e);
        g.bgrx = reinterpret_cast<const std::uint8_t*>(im.image->data);
        g.stride = static_cast<std::size_t>(im.image->bytes_per_line);
    } else {
        // The previous image lives until here, which keeps the last grab's pixels readable between
        // grabs.
        if (im.plain) XDestroyImage(im.plain);
        im.plain = XGetImage(d, im.conn.root(), im.monitor.x, im.monitor.y, im.monitor.width, im.monitor.height,
                             AllPlanes, ZPixmap);
        int e = im.conn.sync_and_take_error();
        if (!im.plain || e != 0) return failf("XGetImage failed: error {}", e);
        g.bgrx = reinterpret_cast<const std::uint8_t*>(im.plain->data);
        g.stride = static_cast<std::size_t>(im.plain->bytes_per_line);
    }
    return g;
}

Image FrozenScreen::to_rgba(const FrozenGrab& g) const {
    Image out(g.width, g.height);
    // A few bands in parallel: at 5K this is a 59 MB pass.
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    // Rounded up so that no row is left over: 1081 rows in 8 bands give 136 each and 129 in the
    // last. With 3 rows the band is 1 and the loop stops after three workers.
    const std::uint32_t band = (g.height + n - 1) / n;
    for (unsigned i = 0; i < n; ++i) {
        std::uint32_t y0 = i * band, y1 = std::min(g.height, y0 + band);
        if (y0 >= y1) break;
        // The row bounds are copied because they change with each turn of the loop. Bands share no
        // rows, so the workers need no lock, and the joins below keep `out` and `g` alive for
        // them.
        workers.emplace_back([&, y0, y1] {
            bgrx_to_rgba(g.bgrx + std::size_t(y0) * g.stride, g.stride, out.pixel(0, y0), g.width, y1 - y0);
        });
    }
    for (auto& w : workers) w.join();
    return out;
}

}  // namespace veltrane
