// The window host under the test's own X server: window properties, hidden windows, textures,
// the repaint handle, the theme rule as the window's pixels show it, and the CPU of an idle window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "fixture/process_cpu.h"
#include "fixture/temp_dir.h"
#include "platform/x11.h"
#include "ui_kit/host.h"
#include "ui_kit/theme.h"
#include "ui_kit/window_driver.h"
#include "ui_kit/xsettings_blob.h"

namespace veltrane::ui {
namespace {

namespace fs = std::filesystem;
using veltrane::testing::WindowDriver;

// The window's X id, for requests on the test's own connection.
::Window x_window(const Host& host) { return NativeWindowAccess::id(host.native_window()); }

// The program that WindowDriver starts when a test watches a window from outside its process. Its
// argument, such as "wheel" or "plain", picks the window to show.
std::string runner() { return (fs::path(VELTRANE_BINARY_DIR) / "bin" / "window_runner").string(); }

// A temporary HOME that can hold a settings file.
class TempHome : public veltrane::testing::TempDir {
public:
    // The stream is a temporary, closed at the end of its statement, so the text is written out
    // before a window started afterwards can look for it. A second call replaces the first text.
    void write_settings(const std::string& text) const {
        const fs::path dir = path() / "Library" / "Application Support" / "Veltrane";
        fs::create_directories(dir);
        std::ofstream(dir / "config.toml") << text;
    }
};

// An App that runs `step` each frame (with the frame's index) until it returns false.
class ScriptedApp final : public App {
public:
    explicit ScriptedApp(std::function<bool(Frame&, int)> step) : step_(std::move(step)) {}
    void frame(Frame& f) override {
        // The index rises on every call, so a step sees 0, 1, 2 and so on, and can do its setup
        // when it is 0.
        if (!step_(f, n_++)) f.close();
    }

private:
    std::function<bool(Frame&, int)> step_;
    int n_ = 0;
};

// The step is copied, but the lambdas passed here mostly capture the test's locals by reference.
// That holds because run_window returns only after the window has closed, while those locals still
// exist.
AppCreator scripted(std::function<bool(Frame&, int)> step) {
    return [step](CreationContext&) { return std::make_unique<ScriptedApp>(step); };
}

// ---- Window properties -------------------------------------------------------------------------

struct SeenProperties {
    // What another X client can read of a window. The defaults stand for a property that the
    // window does not have.
    std::string instance, klass;
    std::vector<std::string> states;
    bool input_hint = true;
    bool override_redirect = false;
    int x = 0, y = 0, width = 0, height = 0;
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    bool viewable = false;
    // A count of items, not bytes.
    unsigned long icon_items = 0;
};

// Asks the server over the caller's connection, so the answer is what a window manager would see
// and not what the host believes it has set.
SeenProperties read_back(Display* d, ::Window w) {
    SeenProperties p;
    XClassHint ch{};
    if (XGetClassHint(d, w, &ch)) {
        p.instance = ch.res_name, p.klass = ch.res_class;
        // Xlib allocates the two strings separately and leaves both to the caller to free.
        XFree(ch.res_name), XFree(ch.res_class);
    }
    if (auto prop = read_property(d, w, XInternAtom(d, "_NET_WM_STATE", False))) {
        for (unsigned long a : property_longs(*prop)) {
            char* n = XGetAtomName(d, a);
            p.states.emplace_back(n);
            XFree(n);
        }
    }
    if (XWMHints* h = XGetWMHints(d, w)) {
        // The input field means something only when its flag is set. Otherwise the default, true,
        // stays.
        if (h->flags & InputHint) p.input_hint = h->input;
        XFree(h);
    }
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    p.override_redirect = a.override_redirect;
    p.viewable = a.map_state == IsViewable;
    ::Window child;
    // The attributes give a position relative to the parent window, so the window's own corner (0,
    // 0) is translated to the root window to get the place on the screen.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    p.width = a.width, p.height = a.height;
    XSizeHints sh{};
    long supplied = 0;
    if (XGetWMNormalHints(d, w, &sh, &supplied)) {
        // A limit that the window did not set stays 0.
        if (sh.flags & PMinSize) p.min_w = sh.min_width, p.min_h = sh.min_height;
        if (sh.flags & PMaxSize) p.max_w = sh.max_width, p.max_h = sh.max_height;
    }
    if (auto icon = read_property(d, w, XInternAtom(d, "_NET_WM_ICON", False))) p.icon_items = icon->items;
    return p;
}

bool has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(Host, WindowPropertiesAreSetBeforeTheFirstMap) {
    struct Case {
        const char* name;
        WindowDesc desc;
        std::vector<const char*> states;
        int x, y;  // on the 1920 × 1080 screen
    };
    WindowDesc delay;
    delay.title = "Take screenshot in\u2026 \u2014 Veltrane";
    delay.app_name = "Veltrane Delay";
    delay.inner_size = {400, 236};
    delay.centred = true;
    delay.resizable = false;
    delay.always_on_top = true;
    delay.icon = Image(64, 64);
    WindowDesc thumb;
    thumb.title = "Veltrane";
    thumb.app_name = "Veltrane Thumbnail";
    thumb.inner_size = {256, 206};
    // Keeps 16 from the right edge and 64 from the bottom: 1920 - 256 - 16 = 1648 and 1080 - 206 -
    // 64 = 810, the position expected below.
    thumb.position = Vec2{1920 - 256 - 16, 1080 - 206 - 64};
    thumb.resizable = false;
    thumb.decorations = false;
    thumb.takes_focus = false;
    thumb.taskbar = false;
    thumb.always_on_top = true;
    thumb.sticky = true;
    WindowDesc settings;
    settings.title = "Veltrane Settings";
    settings.app_name = "Veltrane Settings";
    settings.inner_size = {660, 800};
    settings.min_size = Vec2{560, 480};
    settings.centred = true;
    WindowDesc overlay;
    overlay.title = "Veltrane";
    overlay.app_name = "Veltrane";
    overlay.inner_size = {1920, 1080};
    overlay.position = Vec2{0, 0};
    overlay.override_redirect = true;
    overlay.decorations = false;
    overlay.taskbar = false;

    // Centred windows are expected at half the space left over. For the delay window that is (1920
    // - 400) / 2 = 760 and (1080 - 236) / 2 = 422; for the settings window 630 and 140.
    const Case cases[] = {
        {"delay", delay, {"_NET_WM_STATE_ABOVE"}, 760, 422},
        {"thumbnail", thumb,
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"},
         1648, 810},
        {"settings", settings, {}, 630, 140},
        {"overlay", overlay, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeenProperties seen;
        Display* probe = XOpenDisplay(nullptr);
        ASSERT_NE(probe, nullptr);
        // The properties are read in the very first frame, so anything set only later would be
        // missed. Returning false then closes the window, and a normal close gives 0.
        EXPECT_EQ(run_window(c.desc, scripted([&](Frame& f, int) {
                                  seen = read_back(probe, x_window(f.host()));
                                  return false;
                              })),
                  0);
        XCloseDisplay(probe);
        EXPECT_EQ(seen.instance, "veltrane");
        EXPECT_EQ(seen.klass, c.desc.app_name);
        // The count catches a state that should not be there, while the loop catches one that is
        // absent. Together they compare the sets without depending on order.
        EXPECT_EQ(seen.states.size(), c.states.size());
        for (const char* s : c.states) EXPECT_TRUE(has(seen.states, s)) << s;
        EXPECT_EQ(seen.input_hint, c.desc.takes_focus);
        EXPECT_EQ(seen.override_redirect, c.desc.override_redirect);
        EXPECT_EQ(seen.x, c.x);
        EXPECT_EQ(seen.y, c.y);
        EXPECT_EQ(seen.width, static_cast<int>(c.desc.inner_size.x));
        EXPECT_EQ(seen.height, static_cast<int>(c.desc.inner_size.y));
        EXPECT_TRUE(seen.viewable);
        // The icon is stored as its width, its height and then one item for each pixel, so 64 by
        // 64 gives 2 + 4096 = 4098 items. A window without an icon has no such property.
        EXPECT_EQ(seen.icon_items, c.desc.icon ? 2u + 64 * 64 : 0u);
        // X has no flag for a fixed size: a window says so by setting its smallest and largest
        // size to the same value.
        if (!c.desc.resizable) {
            EXPECT_EQ(seen.min_w, seen.width);
            EXPECT_EQ(seen.max_w, seen.width);
        } else if (c.desc.min_size) {
            EXPECT_EQ(seen.min_w, static_cast<int>(c.desc.min_size->x));
            EXPECT_EQ(seen.min_h, static_cast<int>(c.desc.min_size->y));
        }
    }
}

// The top-level windows from bottom to top.
std::vector<::Window> stacking(Display* d) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<::Window> out;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) out.assign(kids, kids + n);
    // The list is allocated by Xlib, and is null when the root has no children.
    if (kids != nullptr) XFree(kids);
    return out;
}

TEST(Host, WithoutAWindowManagerAnOnTopWindowRaisesItselfOverNewWindows) {
    WindowDesc d;
    d.title = "on top";
    d.inner_size = {100, 100};
    d.always_on_top = true;
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Makes a 200 by 200 window at the screen's corner. A popup is override-redirect, the kind
    // that a window manager leaves alone; on_top marks the window as one that wants to stay above.
    auto make = [&](bool popup, bool on_top = false) {
        XSetWindowAttributes a{};
        a.override_redirect = popup;
        ::Window w = XCreateWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &a);
        if (on_top) {
            const Atom above = XInternAtom(other, "_NET_WM_STATE_ABOVE", False);
            // Set before the window is mapped, so the state is already there when the host learns
            // of the new window. Xlib takes items of format 32 as an array of longs, which is how
            // an Atom is stored.
            XChangeProperty(other, w, XInternAtom(other, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&above), 1);
        }
        XMapWindow(other, w);
        XFlush(other);
        return w;
    };
    ::Window normal = 0, popup = 0, pinned = 0, ours = 0;
    bool raised = false;
    std::vector<::Window> last;
    auto start = std::chrono::steady_clock::now(), raised_at = start;
    run_window(d, scripted([&](Frame& f, int n) {
                   ours = x_window(f.host());
                   if (n == 0) {
                       // A newly created window goes to the top of the stack. With no window
                       // manager running, only the host can bring ours back over it.
                       normal = make(false);
                       start = std::chrono::steady_clock::now();
                   }
                   last = stacking(other);
                   // Top of the stack here means that the host has raised itself, since the new
                   // window was put above it in frame 0.
                   if (!raised && !last.empty() && last.back() == ours) {
                       raised = true;
                       raised_at = std::chrono::steady_clock::now();
                       // Made in this order, the two end up with the popup on top, the pinned
                       // window under it and ours third. If the host raised itself again, that
                       // order would change.
                       pinned = make(false, true);  // another on-top window
                       popup = make(true);
                   }
                   // An idle window draws no frames, so the step asks for one every 20 ms in order
                   // to keep looking at the stack.
                   f.request_frame_in(0.02);
                   // Once raised, give the popup a second from then to be (wrongly) covered.
                   const auto now = std::chrono::steady_clock::now();
                   // Ends one second after the raise, or after 30 seconds if the raise never
                   // comes. The checks below then fail instead of the test hanging.
                   return raised ? now - raised_at < std::chrono::seconds(1) : now - start < std::chrono::seconds(30);
               }));
    EXPECT_TRUE(raised) << "the new window stayed above";
    ASSERT_FALSE(last.empty());
    ASSERT_GE(last.size(), 3u);
    EXPECT_EQ(last.back(), popup);  // popups are left above it
    EXPECT_EQ(last[last.size() - 2], pinned);  // and so is a newer on-top window
    (void)normal;
    XCloseDisplay(other);
}

// A window told to stay above others (no window manager here): raised over what it names when
// one of those is mapped or restacked over it; what it leaves alone stays above it.
TEST(Host, AWindowStaysAboveWhatItNamesAndLeavesTheRestAbove) {
    struct Case {
        const char* name;
        StayAbove what;
        bool covers_popups;  // else managed windows
    };
    for (const Case& c : {Case{"other windows", StayAbove::OtherWindows, false},
                          Case{"other popups", StayAbove::OtherPopups, true}}) {
        SCOPED_TRACE(c.name);
        WindowDesc d;
        d.title = "stays above";
        d.inner_size = {100, 100};
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        auto make = [&](bool popup) {
            XSetWindowAttributes a{};
            a.override_redirect = popup;
            ::Window w = XCreateWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &a);
            XMapWindow(other, w);
            XFlush(other);
            return w;
        };
        // 0: cover it with one it stays above; 1: raise that one again; 2: map one it leaves above.
        int step = 0;
        ::Window covered = 0, left = 0, ours = 0;
        std::vector<::Window> last;
        auto start = std::chrono::steady_clock::now(), left_at = start;
        run_window(d, scripted([&](Frame& f, int n) {
                       ours = x_window(f.host());
                       if (n == 0) {
                           // Set before the covering window exists, so the rule already applies
                           // when that window is mapped.
                           f.host().stay_above(c.what);
                           covered = make(c.covers_popups);
                       }
                       last = stacking(other);
                       const bool on_top = !last.empty() && last.back() == ours;
                       if (step == 0 && on_top) {
                           step = 1;
                           // The raise and the next look at the stack use the same connection, and
                           // the server handles them in order. So being on top in step 1 cannot be
                           // a leftover of the first raise: the host must have raised itself
                           // again.
                           XRaiseWindow(other, covered);
                           XSync(other, False);
                       } else if (step == 1 && on_top) {
                           step = 2;
                           // The opposite kind to the one that covered ours: a popup when the rule
                           // names other windows, a managed window when it names other popups.
                           left = make(!c.covers_popups);
                           left_at = std::chrono::steady_clock::now();
                       }
                       f.request_frame_in(0.02);
                       // Then a second for the one left above to be (wrongly) covered.
                       const auto now = std::chrono::steady_clock::now();
                       return step == 2 ? now - left_at < std::chrono::seconds(1) : now - start < std::chrono::seconds(30);
                   }));
        EXPECT_EQ(step, 2) << "not raised again over a window it stays above";
        ASSERT_GE(last.size(), 3u);
        EXPECT_EQ(last.back(), left) << "covered a window it leaves above";
        // Directly under the window left above, so ours is still over the one it was told to
        // cover.
        EXPECT_EQ(last[last.size() - 2], ours);
        XCloseDisplay(other);
    }
}

TEST(Host, HiddenWindowsDrawUnmappedUntilShown) {
    WindowDesc d;
    d.title = "hidden";
    d.inner_size = {16, 16};
    d.start_hidden = true;
    std::vector<bool> viewable;
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    run_window(d, scripted([&](Frame& f, int n) {
                   XWindowAttributes a;
                   XGetWindowAttributes(probe, x_window(f.host()), &a);
                   // Noted before show() is called in frame 0, so the first entry tells whether
                   // the window started hidden.
                   viewable.push_back(a.map_state == IsViewable);
                   if (n == 0) {
                       // The size is changed while the window is still hidden, so it should first
                       // appear at 320 by 200 and not at the 16 by 16 it was made with.
                       f.host().set_geometry({100, 50}, {320, 200});
                       f.host().show();
                   }
                   if (n == 0 || !viewable.back()) {
                       // Showing can take a few frames to reach the server. The step looks again
                       // every 10 ms and gives up at frame 200.
                       f.request_frame_in(0.01);
                       return n < 200;
                   }
                   XWindowAttributes b;
                   XGetWindowAttributes(probe, x_window(f.host()), &b);
                   EXPECT_EQ(b.width, 320);
                   EXPECT_EQ(b.height, 200);
                   // The size that the frame is laid out for must agree with the size the server
                   // reports.
                   EXPECT_EQ(f.window_size(), (Vec2{320, 200}));
                   return false;
               }));
    XCloseDisplay(probe);
    ASSERT_GE(viewable.size(), 2u);
    EXPECT_FALSE(viewable.front());
    EXPECT_TRUE(viewable.back());
}

// What the windows ask of the host instead of calling Xlib and GLFW themselves (no window manager:
// a move and a resize take effect as asked).
TEST(Host, WindowOperationsMoveResizeFindThePointerAndHoldTheKeyboard) {
    WindowDesc d;
    d.title = "operations";
    d.inner_size = {160, 120};
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    const ::Window probe_window = XCreateSimpleWindow(probe, DefaultRootWindow(probe), 0, 0, 10, 10, 0, 0, 0);
    // The server refuses a keyboard grab for a window that is not viewable. Without the map, the
    // probe would fail for that reason and say nothing about who holds the keyboard.
    XMapWindow(probe, probe_window);
    XSync(probe, False);
    auto probe_grab = [&] {
        const int r = XGrabKeyboard(probe, probe_window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        // A grab that succeeds is given back at once. Otherwise the probe would hold the keyboard
        // itself and spoil the next attempt.
        if (r == GrabSuccess) XUngrabKeyboard(probe, CurrentTime);
        XSync(probe, False);
        return r;
    };
    bool settled = false, grabbed = false;
    int probe_while_held = -1, probe_after = -1;
    std::optional<Vec2> pointer;
    Vec2 position, size;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    run_window(d, scripted([&](Frame& f, int n) {
                   Host& host = f.host();
                   if (n == 0) {
                       host.move({120, 80});
                       host.resize({300, 200});
                       // With no source window and the root as the target, the pointer goes to the
                       // screen position (150, 95), which is inside the moved window.
                       XWarpPointer(probe, 0, DefaultRootWindow(probe), 0, 0, 0, 0, 150, 95);
                       XSync(probe, False);
                   }
                   position = host.position(), size = f.window_size(), pointer = host.pointer_on_screen();
                   // The move, the resize and the pointer are awaited together, as each can show
                   // up in a different frame. If they do not all match within ten seconds, the
                   // window closes and the message below gives the last values seen.
                   settled = position == Vec2{120, 80} && size == Vec2{300, 200} && pointer == Vec2{150, 95};
                   if (!settled) {
                       f.request_frame_in(0.01);
                       return std::chrono::steady_clock::now() < deadline;
                   }
                   grabbed = host.grab_keyboard();
                   probe_while_held = probe_grab();
                   host.release_keyboard();
                   // The release has to reach the server before the probe asks over its own
                   // connection, or the probe could still find the keyboard held.
                   host.sync();
                   probe_after = probe_grab();
                   return false;
               }));
    XCloseDisplay(probe);
    EXPECT_TRUE(settled) << "at " << position.x << "," << position.y << " size " << size.x << "x" << size.y
                         << " pointer " << (pointer ? pointer->x : -1) << "," << (pointer ? pointer->y : -1);
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(probe_while_held, AlreadyGrabbed);
    EXPECT_EQ(probe_after, GrabSuccess);
}

TEST(Host, TexturesKeepWithinTheLargestSize) {
    WindowDesc d;
    d.title = "textures";
    d.inner_size = {64, 64};
    std::uint32_t limit = 0;
    Texture big, grab;
    run_window(d, scripted([&](Frame&, int) {
                   limit = max_texture_size();
                   // One pixel wider than the limit, so it cannot be uploaded as it is. Shrinking
                   // a height of 2 must still leave at least one row.
                   Image wide(limit + 1, 2);
                   big.upload(wide);
                   // 8 by 4 pixels of four bytes each, well below the limit, so the size must come
                   // through unchanged.
                   std::vector<std::uint8_t> bgrx(8 * 4 * 4, 0x80);
                   grab.upload_bgra(bgrx.data(), 8, 4);
                   return false;
               }));
    ASSERT_GT(limit, 0u);
    EXPECT_LE(big.width(), limit);
    EXPECT_GE(big.height(), 1u);
    EXPECT_EQ(grab.width(), 8u);
    EXPECT_EQ(grab.height(), 4u);
}

TEST(Host, WorkersWakeTheWindowAndTheHandleOutlivesIt) {
    WindowDesc d;
    d.title = "repaint";
    d.inner_size = {64, 64};
    RepaintHandle handle;
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    std::atomic<bool> stop{false};
    std::thread worker;
    run_window(d, [&](CreationContext& ctx) {
        handle = ctx.host.repaint_handle();
        // Started while the window is being created, so the first request can come before the
        // first frame.
        worker = std::thread([&] {
            // Each request must bring a frame; the window sleeps otherwise.
            for (int i = 0; i < 5 && !stop; ++i) {
                std::unique_lock l(m);
                // Read under the lock that the frame step also takes. The step cannot count a
                // frame between this read and the wait, so a quick frame is not missed.
                const int seen = frames;
                handle.request();
                cv.wait_for(l, std::chrono::seconds(10), [&] { return frames > seen; });
            }
            // Hammer the handle while the window closes.
            while (!stop) handle.request();
        });
        return std::make_unique<ScriptedApp>([&](Frame&, int) {
            std::lock_guard l(m);
            ++frames;
            cv.notify_all();
            // More than the five requests the worker waits for, so the window outlasts them before
            // it closes.
            return frames < 12;
        });
    });
    EXPECT_FALSE(handle.alive());
    handle.request();  // nothing happens once the window has gone
    // Set only after run_window has returned, so the worker keeps using the handle throughout the
    // closing. The join must come before the mutex, the counter and the handle go out of scope, as
    // the worker refers to them all.
    stop = true;
    worker.join();
    EXPECT_GE(frames, 12);
}

// ---- Wheel ---------------------------------------------------------------------------------------

// A wheel turn carries the modifiers that the key events before it hold: with Ctrl held the kit's
// scroller leaves the turn to the window (a zoom); once Ctrl is let go, the next turn scrolls
// (one line, 54 points, down).
TEST(Host, WheelTurnsCarryTheModifiersOfTheKeyEvents) {
    // An empty HOME keeps the settings of whoever runs the tests away from the window.
    TempHome home;
    auto w = WindowDriver::start({runner(), "wheel"}, {"HOME=" + home.path().string()}, home.path());
    ASSERT_TRUE(w);
    const auto at = w->centre_of("area");
    ASSERT_TRUE(at);
    ASSERT_TRUE(veltrane::testing::run_tool(
        {"xdotool", "mousemove", std::to_string(at->first), std::to_string(at->second)}));
    // The window must know that the pointer is over the area before the wheel turns, or the turn
    // could go elsewhere.
    ASSERT_TRUE(w->wait_item("pointer", "in"));
    // Button 5 is a wheel turn down in X. One xdotool run sends all three parts, so Ctrl may
    // already be up again when the window handles the turn; the turn has to keep the modifiers it
    // was made with.
    ASSERT_TRUE(veltrane::testing::run_tool({"xdotool", "keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
    ASSERT_TRUE(w->wait_item("zoom", "1"));
    // Checked after the zoom has arrived, when the turn has been dealt with, so 0 means that it
    // did not scroll as well.
    EXPECT_EQ(w->wait_item("scroll")->text, "0");
    ASSERT_TRUE(veltrane::testing::run_tool({"xdotool", "click", "5"}));
    ASSERT_TRUE(w->wait_item("scroll", "-54"));
    // The second turn scrolled without adding to the zoom, so Ctrl was not left held.
    EXPECT_EQ(w->wait_item("zoom")->text, "1");
}

// ---- Buttons -------------------------------------------------------------------------------------

// The focus leaving in the middle of a drag (another client takes it; a keyboard grab ending
// does the same to GLFW) does not end the drag: the window sees the one release of the button,
// when it goes up.
TEST(Host, AFocusLossMidDragKeepsTheButtonDownUntilItGoesUp) {
    TempHome home;
    auto w = WindowDriver::start({runner(), "button"}, {"HOME=" + home.path().string()}, home.path());
    ASSERT_TRUE(w);
    const auto at = w->centre_of("area");
    ASSERT_TRUE(at);
    // This click gives the window the focus, so that there is a focus to lose later. It also
    // accounts for the first of the two releases counted at the end.
    ASSERT_TRUE(veltrane::testing::run_tool({"xdotool", "mousemove", std::to_string(at->first),
                                             std::to_string(at->second), "click", "1"}));
    ASSERT_TRUE(w->wait_item("focus", "in"));
    ASSERT_TRUE(veltrane::testing::run_tool({"xdotool", "mousedown", "1"}));
    ASSERT_TRUE(w->wait_item("button", "down"));

    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    Display* d = conn->display();
    const ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 20, 20, 0, 0, 0);
    // Chosen before the map, since the server does not send events that were not asked for at the
    // time. Without it the wait below would block for good.
    XSelectInput(d, other, ExposureMask);
    XMapWindow(d, other);
    XEvent ev;
    XWindowEvent(d, other, ExposureMask, &ev);  // viewable: it can take the focus
    XSetInputFocus(d, other, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(w->wait_item("focus", "out"));
    // By now the window has seen the focus leave, and the button must still count as held.
    EXPECT_EQ(w->wait_item("button")->text, "down");

    ASSERT_TRUE(veltrane::testing::run_tool({"xdotool", "mouseup", "1"}));
    ASSERT_TRUE(w->wait_item("button", "up"));
    EXPECT_EQ(w->wait_item("releases")->text, "2");  // the click's, then the drag's
}

// ---- Theme rule --------------------------------------------------------------------------------

// A settings manager for the test's X server: owns _XSETTINGS_S0 and publishes a theme name.
class FakeXSettings {
public:
    FakeXSettings() {
        d_ = XOpenDisplay(nullptr);
        // Never mapped: the window exists only to own the selection and carry the settings
        // property.
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
        sel_ = XInternAtom(d_, "_XSETTINGS_S0", False);
        prop_ = XInternAtom(d_, "_XSETTINGS_SETTINGS", False);
    }
    // Closing the connection destroys the window and gives up the selection, so the next test case
    // starts with no settings manager unless it makes its own.
    ~FakeXSettings() { XCloseDisplay(d_); }
    void publish(const std::string& theme_name) {
        testing::XSettingsBlob b;
        b.string("Net/ThemeName", theme_name);
        const auto bytes = b.bytes();
        // Written before the selection is claimed, so a client that finds the owner also finds the
        // settings.
        XChangeProperty(d_, w_, prop_, prop_, 8, PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
        // The first call claims the selection and announces the new manager on the root window,
        // which is how clients already running learn of it. Later calls only replace the property,
        // and clients have to notice that change.
        if (!owned_) {
            XSetSelectionOwner(d_, sel_, w_, CurrentTime);
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = DefaultRootWindow(d_);
            e.xclient.message_type = XInternAtom(d_, "MANAGER", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = CurrentTime;
            e.xclient.data.l[1] = static_cast<long>(sel_);
            e.xclient.data.l[2] = static_cast<long>(w_);
            XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, &e);
            owned_ = true;
        }
        XSync(d_, False);
    }

private:
    Display* d_ = nullptr;
    ::Window w_ = 0;
    Atom sel_ = 0, prop_ = 0;
    bool owned_ = false;
};

constexpr std::uint32_t kLightFill = 0xFFFFFF, kDarkFill = 0x161619;

// The plain window's fill at its centre, once it shows `want`.
std::uint32_t window_fill(WindowDriver& w, std::uint32_t want) {
    // Waits until the window reports its "plain" item, because its position and size come with
    // that frame. If none comes the result is 0, which matches neither fill, so the caller's
    // comparison fails.
    auto f = w.wait_frame([](const veltrane::testing::UiFrame& f) { return f.find("plain") != nullptr; });
    if (!f) return 0;
    return veltrane::testing::wait_pixel(f->window_x + f->width / 2, f->window_y + f->height / 2, want,
                               std::chrono::milliseconds(3000));
}

TEST(Theme, RuleDecidesTheWindowFill) {
    struct Case {
        const char* name;
        std::optional<std::string> env;       // VELTRANE_THEME
        std::optional<std::string> settings;  // config.toml
        std::optional<std::string> system;    // the theme name XSETTINGS reports
        std::uint32_t fill;
    };
    // The rows show the order of precedence. A light or dark in the environment wins, whatever its
    // capitals; another word or an empty value skips the settings and follows the system; the
    // settings count only when the variable is unset. So "sepia" with light settings and no system
    // theme gives dark, the default when nothing is reported.
    const Case cases[] = {
        {"environment in capitals wins", "DARK", "[appearance]\ntheme = \"light\"\n", "Adwaita", kDarkFill},
        {"environment light", "light", std::nullopt, "Adwaita-dark", kLightFill},
        {"other word follows the system", "sepia", "[appearance]\ntheme = \"light\"\n", std::nullopt, kDarkFill},
        {"empty follows a light system", "", "[appearance]\ntheme = \"dark\"\n", "Adwaita", kLightFill},
        {"settings with a capital", std::nullopt, "[appearance]\ntheme = \"Light\"\n", "Adwaita-dark", kLightFill},
        {"settings with a blank follow the system", std::nullopt, "[appearance]\ntheme = \" light\"\n",
         "Adwaita-dark", kDarkFill},
        {"unreadable settings follow the system", std::nullopt, "[appearance\ntheme = \"dark\"\n", "Adwaita",
         kLightFill},
        {"explicit dark ignores a light system", std::nullopt, "[appearance]\ntheme = \"dark\"\n", "Adwaita",
         kDarkFill},
        {"system not reported is dark", std::nullopt, std::nullopt, std::nullopt, kDarkFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (c.settings) home.write_settings(*c.settings);
        std::optional<FakeXSettings> xs;
        // Published before the window starts, so its first look at the system theme finds the
        // name. The manager goes away at the end of each round.
        if (c.system) xs.emplace(), xs->publish(*c.system);
        std::vector<std::string> env{"HOME=" + home.path().string()};
        // An empty value is still passed, which differs from leaving the variable out: with dark
        // settings and a light system, the empty one gives the light fill.
        if (c.env) env.push_back("VELTRANE_THEME=" + *c.env);
        auto w = WindowDriver::start({runner(), "plain"}, env, home.path());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(window_fill(*w, c.fill), c.fill);
    }
}

TEST(Theme, FollowerTracksTheSystemWhileOpen) {
    TempHome home;
    FakeXSettings xs;
    xs.publish("Adwaita-dark");
    auto w = WindowDriver::start({runner(), "plain"}, {"HOME=" + home.path().string()}, home.path());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(window_fill(*w, kDarkFill), kDarkFill);
    // The same window stays open from here on, so a new fill can only come from noticing the
    // change. The capital in "HighContrast-Dark" checks that the name's case does not matter.
    xs.publish("Adwaita");
    EXPECT_EQ(window_fill(*w, kLightFill), kLightFill);
    xs.publish("HighContrast-Dark");
    EXPECT_EQ(window_fill(*w, kDarkFill), kDarkFill);
}

// ---- Idle CPU ----------------------------------------------------------------------------------

TEST(Host, AnIdleWindowUsesNoCpu) {
    // The delay window keeps a text field focused with a blinking caret; the plain one has nothing.
    for (const char* which : {"plain", "delay"}) {
        SCOPED_TRACE(which);
        TempHome home;
        auto w = WindowDriver::start({runner(), which}, {"HOME=" + home.path().string()}, home.path());
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->wait_frame([](const veltrane::testing::UiFrame&) { return true; }));
        // The first frames settle (fonts, layout) within a few frames; then three seconds of nothing
        // happening. An instrumented build pays about twice for the caret blinks it still draws.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Taken after the pause, so the cost of starting up is left out and only the idle seconds
        // are measured.
        const double before = veltrane::testing::process_cpu_ms(w->pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double used = veltrane::testing::process_cpu_ms(w->pid()) - before;
#ifdef __SANITIZE_ADDRESS__
        constexpr double limit = 24.0;
#else
        // 12 ms in three seconds is 0.4 percent of one core, and the limit above, for builds with
        // the address sanitizer, is twice that. A window that kept redrawing would soon go over
        // it.
        constexpr double limit = 12.0;
#endif
        EXPECT_LT(used, limit) << used << " ms in 3 s";
    }
}

}  // namespace
}  // namespace veltrane::ui
