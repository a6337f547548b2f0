#include "platform/frozen_screen.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/parallel.h"
#include "platform/shm_segment.h"
#include "platform/x11.h"
#include "platform/xlib.h"

namespace veltrane {

struct FrozenScreen::Impl {
    X11Connection conn;
    ScreenRect monitor;
    bool shm = false;
    // Declared after `conn`: the images go, then the segments detach, before the connection closes.
    ShmSegment seg;
    XImagePtr image;               // over the segment, the monitor's size
    XImagePtr plain;               // the last XGetImage without shared memory
    // The dimmed picture goes to the window through two bands of rows, one filled while the
    // server copies the other.
    ShmSegment band_seg;
    XImagePtr bands[2];
    std::uint32_t band_rows = 0;

    void drop_grab() {
        image.reset();
        seg.detach();
    }
    void drop_bands() {
        for (XImagePtr& b : bands) b.reset();
        band_seg.detach();
        band_rows = 0;
    }

    // The two bands, about 2 MB each, touched and read by the server once.
    void ready_bands() {
        Display* d = conn.display();
        constexpr std::size_t BAND_BYTES = std::size_t(2) << 20;
        const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
        band_rows = std::uint32_t(std::clamp<std::size_t>(BAND_BYTES / stride, 1, monitor.height));
        Visual* visual = DefaultVisual(d, conn.screen());
        const int depth = DefaultDepth(d, conn.screen());
        for (XImagePtr& b : bands) {
            b = shm_image(conn, visual, depth, band_seg, monitor.width, band_rows);
            if (!b || std::size_t(b->bytes_per_line) != stride) {
                drop_bands();
                return;
            }
        }
        if (!band_seg.attach(conn, stride * band_rows * 2)) {
            drop_bands();
            return;
        }
        bands[0]->data = band_seg.data();
        bands[1]->data = band_seg.data() + stride * band_rows;
        std::memset(band_seg.data(), 0, band_seg.size());
        // The server reads each band once into a scratch pixmap, so its side has seen it too.
        Pixmap scratch = XCreatePixmap(d, conn.root(), monitor.width, band_rows, static_cast<unsigned>(depth));
        GC gc = XCreateGC(d, scratch, 0, nullptr);
        for (XImagePtr& b : bands) XShmPutImage(d, scratch, gc, b.get(), 0, 0, 0, 0, monitor.width, band_rows, False);
        XFreeGC(d, gc);
        XFreePixmap(d, scratch);
        if (conn.sync_and_take_error() != 0) drop_bands();
    }

    Result<ScreenRect> main_monitor_rect() {
        auto main = x11_main_monitor(conn.display());
        if (!main) return std::unexpected(main.error());
        return main->bounds;
    }

    bool ready_segment() {
        Display* d = conn.display();
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return false;
        image = shm_image(conn, DefaultVisual(d, conn.screen()), DefaultDepth(d, conn.screen()), seg, monitor.width,
                          monitor.height);
        if (!image) return false;
        if (!seg.attach(conn, static_cast<std::size_t>(image->bytes_per_line) * monitor.height)) return false;
        image->data = seg.data();
        // Touch every page on our side, then let the server write the whole segment once: the
        // first real grab then faults in nothing on either side.
        std::memset(seg.data(), 0, seg.size());
        if (!shm_get_image(conn, conn.root(), image.get(), monitor.x, monitor.y)) return false;
        if (image->bits_per_pixel == 32) ready_bands();
        return true;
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
    if (im.shm && (mon->width != im.monitor.width || mon->height != im.monitor.height)) {
        im.drop_grab();
        im.drop_bands();
        im.monitor = *mon;
        im.shm = im.ready_segment();
    }
    im.monitor = *mon;
    FrozenGrab g;
    g.monitor = im.monitor;
    if (im.shm) {
        if (auto st = shm_get_image(im.conn, im.conn.root(), im.image.get(), im.monitor.x, im.monitor.y); !st)
            return std::unexpected(st.error());
        g.bgrx = reinterpret_cast<const std::uint8_t*>(im.image->data);
        g.stride = static_cast<std::size_t>(im.image->bytes_per_line);
    } else {
        im.plain.reset(XGetImage(d, im.conn.root(), im.monitor.x, im.monitor.y, im.monitor.width, im.monitor.height,
                                 AllPlanes, ZPixmap));
        int e = im.conn.sync_and_take_error();
        if (!im.plain || e != 0) return failf("XGetImage failed: {}", e != 0 ? x_error_text(d, e) : "no image");
        g.bgrx = reinterpret_cast<const std::uint8_t*>(im.plain->data);
        g.stride = static_cast<std::size_t>(im.plain->bytes_per_line);
    }
    return g;
}

namespace {

// out = round(in * keep / 255) for every byte, in 16-bit lanes the compiler vectorises.
__attribute__((optimize("O3"))) void scale_bytes(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                                                 std::size_t n, std::uint16_t keep) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t t = std::uint16_t(in[i] * keep + 128);
        out[i] = std::uint8_t((t + (t >> 8)) >> 8);
    }
}

}  // namespace

bool FrozenScreen::put_dimmed(NativeWindow target, std::uint8_t keep) {
    Impl& im = *impl_;
    const Window window = NativeWindowAccess::id(target);
    if (!im.shm || !im.bands[0] || !im.bands[1]) return false;
    Display* d = im.conn.display();
    const std::size_t stride = static_cast<std::size_t>(im.image->bytes_per_line);
    const auto* src = reinterpret_cast<const std::uint8_t*>(im.image->data);
    X11Connection::trap_errors();
    XWindowAttributes wa{};
    const bool fits = XGetWindowAttributes(d, window, &wa) && wa.depth == im.image->depth &&
                      wa.width >= int(im.monitor.width) && wa.height >= int(im.monitor.height);
    if (im.conn.sync_and_take_error() != 0 || !fits) return false;
    const int completion = XShmGetEventBase(d) + ShmCompletion;
    GC gc = XCreateGC(d, window, 0, nullptr);
    // Each band is filled while the server copies the other one; a band is filled again once
    // the server has reported its copy of it done. A copy that never reports (an X error) ends
    // the wait after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int sent = 0, done = 0;
    bool late = false;
    for (std::uint32_t y = 0; y < im.monitor.height && !late; y += im.band_rows, ++sent) {
        while (done < sent - 1) {
            if (XPending(d) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    late = true;
                    break;
                }
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == completion) ++done;
        }
        if (late) break;
        const std::uint32_t rows = std::min(im.band_rows, im.monitor.height - y);
        XImage* b = im.bands[sent & 1].get();
        scale_bytes(src + std::size_t(y) * stride, reinterpret_cast<std::uint8_t*>(b->data), stride * rows, keep);
        XShmPutImage(d, window, gc, b, 0, 0, 0, int(y), im.monitor.width, rows, True);
        XFlush(d);
    }
    XFreeGC(d, gc);
    const bool ok = im.conn.sync_and_take_error() == 0 && !late;
    // The completions not waited for are dropped with the rest of the queue.
    XSync(d, True);
    return ok;
}

Image FrozenScreen::to_rgba(const FrozenGrab& g) const {
    const PixelSize size = g.size();
    Image out(size.width, size.height);
    // In bands on the pool's threads: at 5K this is a 59 MB pass.
    parallel_ranges(size.height, std::size_t(size.width) * 8, [&](std::size_t y0, std::size_t y1) {
        bgrx_to_rgba(g.bgrx + y0 * g.stride, g.stride, out.pixel(0, std::uint32_t(y0)), size.width,
                     std::uint32_t(y1 - y0));
    });
    return out;
}

}  // namespace veltrane
