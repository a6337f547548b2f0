#include "platform/screen.h"

#include <sys/mman.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/parallel.h"
#include "platform/shm_segment.h"
#include "platform/x11.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

namespace veltrane {

const Monitor* main_monitor(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

// Kept in a loop simple enough for the compiler to vectorise: one 32-bit load, a few masks and
// shifts, one store per pixel.
__attribute__((optimize("O3"))) void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride,
                                                   std::uint8_t* dst, std::uint32_t width,
                                                   std::uint32_t height) {
    const std::size_t dst_stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* __restrict s = src + y * src_stride;
        std::uint8_t* __restrict d = dst + y * dst_stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, s + std::size_t(x) * 4, 4);
            std::uint32_t q = 0xff000000u | ((p & 0xffu) << 16) | (p & 0xff00u) | ((p >> 16) & 0xffu);
            std::memcpy(d + std::size_t(x) * 4, &q, 4);
        }
    }
}

namespace {

// Scales a channel taken out with `mask` to 8 bits.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while ((m >> (shift + bits)) & 1) ++bits;
    }
    std::uint8_t get(unsigned long pixel) const {
        if (!bits) return 0;
        unsigned long v = (pixel & mask) >> shift;
        unsigned long max = (1UL << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// A w x h image whose pixel buffer is backed by huge pages where the kernel allows it and faulted
// in by a few threads ahead of use: a screen of 5120 x 2880 is 59 MB, and faulting it in 4 KiB
// pages one by one costs more than the capture itself.
Image new_image(std::uint32_t w, std::uint32_t h) {
    Image out;
    out.width = w;
    out.height = h;
    const std::size_t n = std::size_t(w) * h * 4;
    out.rgba.reserve(n);
    constexpr std::uintptr_t page = 4096;
    auto begin = (reinterpret_cast<std::uintptr_t>(out.rgba.data()) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(out.rgba.data()) + n) & ~(page - 1);
    if (n >= (std::size_t(4) << 20) && end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        populate_pages(reinterpret_cast<void*>(begin), end - begin);
    }
    out.rgba.resize(n);
    return out;
}

// Converts the rows of `img` (as wide as `out`) into `out` from row y on.
void convert_rows(XImage* img, Image& out, std::uint32_t y) {
    const auto rows = static_cast<std::uint32_t>(img->height);
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
        img->green_mask == 0xff00 && img->blue_mask == 0xff) {
        bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(img->data), static_cast<std::size_t>(img->bytes_per_line),
                     out.pixel(0, y), out.width, rows);
        return;
    }
    Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(row));
            std::uint8_t* d = out.pixel(x, y + row);
            d[0] = r.get(p);
            d[1] = g.get(p);
            d[2] = b.get(p);
            d[3] = 255;
        }
}

// A pixmap has no visual, so the image of one comes without colour masks: they are the visual's
// of the window that the pixmap holds.
void take_masks(XImage* img, const Visual* visual) {
    if (img->red_mask || img->green_mask || img->blue_mask || !visual) return;
    img->red_mask = visual->red_mask;
    img->green_mask = visual->green_mask;
    img->blue_mask = visual->blue_mask;
}

// Pixels come from the server in horizontal bands of about this many bytes. With shared memory
// they pass through two small segments in turn, so that a first capture of a large screen costs
// the server (and us) the page faults of a few MB rather than those of a segment as large as
// the screen, and each band is converted while it is still in the cache.
constexpr std::size_t kBandBytes = std::size_t(1536) << 10;

std::uint32_t rows_per_band(std::size_t bytes_per_line) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / std::max<std::size_t>(bytes_per_line, 1)));
}

// Fills `out` band by band, top to bottom. fetch(y, h, slot) brings rows [y, y + h) of the
// capture into an image whose pixels stay valid until `slot` (0 or 1) is fetched into again;
// while it fetches one band, one of the pool's threads converts the one before. The fetches
// stay on the calling thread, which owns the connection. Stops at the first failed fetch.
template <class Fetch>
Status fill_in_bands(Image& out, std::uint32_t rows, Fetch&& fetch) {
    if (out.height == 0) return {};
    XImagePtr held[2];
    Result<XImagePtr> band = fetch(0, std::min(rows, out.height), 0);
    const std::thread::id caller = std::this_thread::get_id();
    for (std::uint32_t y = 0, slot = 0;; slot ^= 1u) {
        if (!band) return std::unexpected(band.error());
        held[slot] = std::move(*band);
        XImage* img = held[slot].get();
        const std::uint32_t next = y + std::min(rows, out.height - y);
        if (next >= out.height) {
            convert_rows(img, out, y);
            return {};
        }
        // Two items: the caller takes the fetch of the next band, whichever thread comes takes the
        // conversion. A helper that finds only the fetch left leaves it to the caller.
        std::atomic<bool> fetched{false}, converted{false};
        parallel_for(2, 2, [&](std::size_t) {
            if (std::this_thread::get_id() == caller && !fetched.exchange(true))
                band = fetch(next, std::min(rows, out.height - next), slot ^ 1u);
            else if (!converted.exchange(true))
                convert_rows(img, out, y);
        });
        if (!fetched) band = fetch(next, std::min(rows, out.height - next), slot ^ 1u);
        y = next;
    }
}

// Intersection of a rectangle with [0, sw) x [0, sh).
ScreenRect clip_to(const ScreenRect& r, int sw, int sh) {
    return r.intersect({0, 0, static_cast<std::uint32_t>(std::max(sw, 0)), static_cast<std::uint32_t>(std::max(sh, 0))});
}

// The window that holds `w` among the root's children: its frame under a window manager, or `w`.
Window toplevel_of(Display* dpy, Window root, Window w) {
    for (int depth = 0; depth < 64; ++depth) {
        Window root_ret = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) return None;
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return None;
}

// Waits until the server and the window's client have drawn what a redirection exposed: until
// no new damage has come for a short while, or a limit.
void wait_for_quiet(Display* dpy, int damage_event, Damage damage) {
    using clock = std::chrono::steady_clock;
    constexpr auto QUIET = std::chrono::milliseconds(40), LIMIT = std::chrono::milliseconds(400);
    const auto start = clock::now();
    auto last = start;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == damage_event + XDamageNotify) {
                last = clock::now();
                XDamageSubtract(dpy, damage, None, None);
            }
        }
        const auto now = clock::now();
        if (now - last >= QUIET || now - start >= LIMIT) return;
        const auto wait = std::min(last + QUIET, start + LIMIT) - now;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        XSync(dpy, False);
    }
}

class X11Screen final : public ScreenSource {
public:
    X11Screen(X11Connection conn, bool allow_shm) : conn_(std::move(conn)) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        use_shm_ = allow_shm && XShmQueryVersion(conn_.display(), &major, &minor, &pixmaps);
    }
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    // False once the server has closed the connection (it exited or restarted).
    bool alive() const {
        if (conn_.lost()) return false;
        char c;
        ssize_t n = ::recv(ConnectionNumber(dpy()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n != 0 && !(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    // Gives up the connection without talking to a server that has gone.
    void abandon() {
        for (auto& seg : seg_) seg.abandon();
        conn_.abandon();
    }

    // A call that meets a server which has gone fails with that news rather than its own
    // Xlib error.
    Result<std::vector<Monitor>> monitors() override { return checked(read_monitors()); }
    Result<std::vector<WindowInfo>> windows() override { return checked(read_windows()); }
    std::optional<WindowInfo> window(WindowId id) override {
        auto info = describe(static_cast<Window>(id));
        return conn_.lost() ? std::nullopt : info;
    }
    Result<Image> capture_area(const ScreenRect& rect) override { return checked(grab_area(rect)); }
    Result<Image> capture_window(WindowId id) override { return checked(grab_window(id)); }

private:
    template <class T>
    Result<T> checked(Result<T> r) const {
        if (conn_.lost()) return failf("lost the connection to the X server \"{}\"", DisplayString(dpy()));
        return r;
    }
    Result<std::vector<Monitor>> read_monitors();
    Result<std::vector<WindowInfo>> read_windows();
    Result<Image> grab_area(const ScreenRect& rect);
    Result<Image> grab_window(WindowId id);
    // The window's own pixels, also where others cover it, through the Composite extension;
    // nothing when the server has no such extension or refuses.
    std::optional<Result<Image>> grab_composited(Window w, const ScreenRect& local);
    Display* dpy() const { return conn_.display(); }
    std::optional<WindowInfo> describe(Window w);
    // The frame the window manager drew around the window, when there is one.
    std::optional<ScreenRect> frame_of(Window w, const ScreenRect& bounds);
    Result<Image> grab(Drawable d, Visual* visual, int depth, const ScreenRect& r);
    // Fills `out` through shared memory.
    Status grab_shm(Drawable d, Visual* visual, int depth, const ScreenRect& r, Image& out);
    bool ensure_segment(unsigned slot, std::size_t bytes);

    X11Connection conn_;
    bool use_shm_ = false;
    // The two shared-memory segments that bands pass through in turn, kept between captures
    // (and detached before the connection closes).
    ShmSegment seg_[2];
};

Result<std::vector<Monitor>> X11Screen::read_monitors() { return x11_monitors(dpy()); }

std::optional<WindowInfo> X11Screen::describe(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy(), w, &a) || a.c_class == InputOnly) {
        conn_.sync_and_take_error();
        return std::nullopt;
    }
    if (auto types = read_property(dpy(), w, conn_.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
        Atom desktop = conn_.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        for (unsigned long t : property_longs(*types))
            if (t == desktop) return std::nullopt;
    }
    int rx = 0, ry = 0;
    Window child = None;
    if (!XTranslateCoordinates(dpy(), w, conn_.root(), 0, 0, &rx, &ry, &child)) {
        conn_.sync_and_take_error();
        return std::nullopt;
    }
    WindowInfo info;
    info.id = w;
    info.bounds = {rx, ry, static_cast<std::uint32_t>(std::max(a.width, 0)),
                   static_cast<std::uint32_t>(std::max(a.height, 0))};
    info.viewable = a.map_state == IsViewable;
    info.frame = frame_of(w, info.bounds);
    info.pid = window_pid(dpy(), w);
    info.name = window_name(dpy(), w);
    info.class_name = window_class(dpy(), w);
    // A window that vanished half-way is not reported with half its data.
    if (conn_.sync_and_take_error() == BadWindow) return std::nullopt;
    return info;
}

std::optional<ScreenRect> X11Screen::frame_of(Window w, const ScreenRect& bounds) {
    // A reparenting window manager: the child of the root that holds the window, its border
    // included.
    const Window top = toplevel_of(dpy(), conn_.root(), w);
    if (top != None && top != w) {
        XWindowAttributes fa{};
        int fx = 0, fy = 0;
        Window child = None;
        if (!XGetWindowAttributes(dpy(), top, &fa) || !XTranslateCoordinates(dpy(), top, conn_.root(), 0, 0, &fx, &fy, &child)) {
            conn_.sync_and_take_error();
            return std::nullopt;
        }
        const int bw = fa.border_width;
        return ScreenRect{fx - bw, fy - bw, static_cast<std::uint32_t>(std::max(fa.width + 2 * bw, 0)),
                          static_cast<std::uint32_t>(std::max(fa.height + 2 * bw, 0))};
    }
    // One that draws its frame without reparenting says how far it reaches.
    if (auto extents = read_property(dpy(), w, conn_.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL)) {
        const auto e = property_longs(*extents);
        if (e.size() == 4 && (e[0] | e[1] | e[2] | e[3]) != 0) {
            const long left = static_cast<long>(e[0]), right = static_cast<long>(e[1]);
            const long above = static_cast<long>(e[2]), below = static_cast<long>(e[3]);
            return ScreenRect{static_cast<std::int32_t>(bounds.x - left), static_cast<std::int32_t>(bounds.y - above),
                              static_cast<std::uint32_t>(bounds.width + left + right),
                              static_cast<std::uint32_t>(bounds.height + above + below)};
        }
    }
    return std::nullopt;
}

Result<std::vector<WindowInfo>> X11Screen::read_windows() {
    std::vector<Window> order;  // back to front
    if (auto stacking = read_property(dpy(), conn_.root(), conn_.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
        for (unsigned long w : property_longs(*stacking)) order.push_back(static_cast<Window>(w));
    } else {
        Window root_ret = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy(), conn_.root(), &root_ret, &parent, &children, &n)) {
            conn_.sync_and_take_error();
            return fail("XQueryTree failed");
        }
        order.assign(children, children + n);
        if (children) XFree(children);
    }
    std::vector<WindowInfo> out;
    out.reserve(order.size());
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (auto info = describe(*it)) out.push_back(std::move(*info));
    return out;
}

Result<Image> X11Screen::grab_area(const ScreenRect& rect) {
    ScreenRect r = clip_to(rect, DisplayWidth(dpy(), conn_.screen()), DisplayHeight(dpy(), conn_.screen()));
    if (r.width == 0) return fail("the area to capture lies outside the screen");
    return grab(conn_.root(), DefaultVisual(dpy(), conn_.screen()), DefaultDepth(dpy(), conn_.screen()), r);
}

Result<Image> X11Screen::grab_window(WindowId id) {
    Window w = static_cast<Window>(id);
    XWindowAttributes a{};
    int rx = 0, ry = 0;
    Window child = None;
    if (!XGetWindowAttributes(dpy(), w, &a) || !XTranslateCoordinates(dpy(), w, conn_.root(), 0, 0, &rx, &ry, &child)) {
        conn_.sync_and_take_error();
        return fail("the window is gone");
    }
    if (a.map_state != IsViewable) return fail("the window is not on screen");
    ScreenRect on_root = clip_to({rx, ry, static_cast<std::uint32_t>(std::max(a.width, 0)),
                                  static_cast<std::uint32_t>(std::max(a.height, 0))},
                                 DisplayWidth(dpy(), conn_.screen()), DisplayHeight(dpy(), conn_.screen()));
    if (on_root.width == 0) return fail("the window lies outside the screen");
    ScreenRect local{on_root.x - rx, on_root.y - ry, on_root.width, on_root.height};
    if (auto composited = grab_composited(w, local)) return std::move(*composited);
    return grab(w, a.visual, a.depth, local);
}

std::optional<Result<Image>> X11Screen::grab_composited(Window w, const ScreenRect& local) {
    int event = 0, error = 0, major = 0, minor = 4;
    if (!XCompositeQueryExtension(dpy(), &event, &error) || !XCompositeQueryVersion(dpy(), &major, &minor) ||
        (major == 0 && minor < 2))
        return std::nullopt;  // no named window pixmaps before 0.2
    const Window top = toplevel_of(dpy(), conn_.root(), w);
    XWindowAttributes ta{};
    int ox = 0, oy = 0;
    Window child = None;
    if (top == None || !XGetWindowAttributes(dpy(), top, &ta) || !XTranslateCoordinates(dpy(), w, top, 0, 0, &ox, &oy, &child)) {
        conn_.sync_and_take_error();
        return std::nullopt;
    }
    // A compositing manager keeps every window's pixels off screen already. Without one the
    // window is redirected for the moment of the capture: the server then draws all of it off
    // screen (and the window's client redraws what was covered), and it goes back afterwards.
    const std::string manager = fmt::format("_NET_WM_CM_S{}", conn_.screen());
    const bool composited = XGetSelectionOwner(dpy(), conn_.atom(manager.c_str())) != None;
    bool redirected = false;
    if (!composited) {
        int damage_event = 0, damage_error = 0;
        const bool damage = XDamageQueryExtension(dpy(), &damage_event, &damage_error);
        const Damage watch = damage ? XDamageCreate(dpy(), top, XDamageReportNonEmpty) : None;
        XCompositeRedirectWindow(dpy(), top, CompositeRedirectAutomatic);
        redirected = conn_.sync_and_take_error() == 0;
        if (redirected && watch) wait_for_quiet(dpy(), damage_event, watch);
        if (watch) XDamageDestroy(dpy(), watch);
        conn_.sync_and_take_error();
        if (!redirected) return std::nullopt;
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy(), top);
    std::optional<Result<Image>> out;
    if (conn_.sync_and_take_error() == 0 && pixmap != None) {
        // The pixmap holds the top-level window with its border.
        const int bw = ta.border_width;
        const ScreenRect in_pixmap{local.x + ox + bw, local.y + oy + bw, local.width, local.height};
        Result<Image> image = grab(pixmap, ta.visual, ta.depth, in_pixmap);
        if (image) out = std::move(image);
        XFreePixmap(dpy(), pixmap);
    }
    if (redirected) XCompositeUnredirectWindow(dpy(), top, CompositeRedirectAutomatic);
    conn_.sync_and_take_error();
    return out;
}

Result<Image> X11Screen::grab(Drawable d, Visual* visual, int depth, const ScreenRect& r) {
    Image out = new_image(r.width, r.height);
    // When shared memory fails the capture is made again with plain requests (which report the
    // error when that fails too).
    if (use_shm_ && grab_shm(d, visual, depth, r, out)) return out;
    auto st = fill_in_bands(out, rows_per_band(std::size_t(r.width) * 4), [&](std::uint32_t y, std::uint32_t h,
                                                                              unsigned) -> Result<XImagePtr> {
        XImagePtr img(XGetImage(dpy(), d, r.x, r.y + static_cast<int>(y), r.width, h, AllPlanes, ZPixmap));
        int e = conn_.sync_and_take_error();
        if (!img) return failf("XGetImage failed: {}", e ? x_error_text(dpy(), e) : "no image");
        take_masks(img.get(), visual);
        return img;
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

bool X11Screen::ensure_segment(unsigned slot, std::size_t bytes) {
    ShmSegment& seg = seg_[slot];
    if (seg && seg.size() >= bytes) return true;
    return seg.attach(conn_, bytes, ShmSegment::Pages::populated);
}

Status X11Screen::grab_shm(Drawable d, Visual* visual, int depth, const ScreenRect& r, Image& out) {
    // An image of h rows over the pixels of a segment.
    auto make = [&](std::uint32_t h, unsigned slot) { return shm_image(conn_, visual, depth, seg_[slot], r.width, h); };
    XImagePtr probe = make(1, 0);
    if (!probe) return fail("XShmCreateImage failed");
    const auto line = static_cast<std::size_t>(probe->bytes_per_line);
    const std::uint32_t rows = rows_per_band(line);
    // Every band fits a segment of the usual size; the second one is needed only past one band.
    const std::size_t bytes = std::max(kBandBytes, line);
    for (unsigned slot = 0; slot < (rows < r.height ? 2u : 1u); ++slot)
        if (!ensure_segment(slot, bytes)) {
            // A remote server or no permission: plain requests from now on.
            use_shm_ = false;
            return fail("the X server refused the shared-memory segment");
        }
    return fill_in_bands(out, rows, [&](std::uint32_t y, std::uint32_t h, unsigned slot) -> Result<XImagePtr> {
        XImagePtr img = make(h, slot);
        if (!img) return fail("XShmCreateImage failed");
        if (auto st = shm_get_image(conn_, d, img.get(), r.x, r.y + static_cast<int>(y)); !st)
            return std::unexpected(st.error());
        take_masks(img.get(), visual);
        return img;
    });
}

}  // namespace

Result<std::unique_ptr<ScreenSource>> open_x11_screen(bool allow_shm) {
    auto conn = X11Connection::open();
    if (!conn) return std::unexpected(conn.error());
    return std::make_unique<X11Screen>(std::move(*conn), allow_shm);
}

}  // namespace veltrane

namespace veltrane {

namespace {
std::mutex g_shared_mutex;
// Never destroyed: closing a connection during exit could make Xlib end the process a second
// time when the server has gone. The system takes the connection and the segment back.
X11Screen* g_shared = nullptr;
std::string g_shared_display;
}  // namespace

SharedScreen::SharedScreen(std::unique_lock<std::mutex> lock, ScreenSource* screen)
    : lock_(std::move(lock)), screen_(screen) {}

Result<SharedScreen> lock_shared_x11_screen() {
    std::unique_lock lock(g_shared_mutex);
    const char* env = std::getenv("DISPLAY");
    std::string name = env ? env : "";
    if (g_shared && (name != g_shared_display || !g_shared->alive())) {
        // A server that went away is not talked to: closing would make Xlib end the process.
        if (!g_shared->alive()) g_shared->abandon();
        delete g_shared;
        g_shared = nullptr;
    }
    if (!g_shared) {
        auto conn = X11Connection::open();
        if (!conn) return std::unexpected(conn.error());
        conn->survive_io_errors();
        g_shared = new X11Screen(std::move(*conn), true);
        g_shared_display = name;
    }
    return SharedScreen(std::move(lock), g_shared);
}

}  // namespace veltrane
