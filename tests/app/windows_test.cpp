// `veltrane` under an X server of its own: which window each command line opens, the standby
// protocol end to end, and the crash report.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "config/config.h"
#include "fixture/fixture_server.h"
#include "fixture/x_server.h"
#include "image/codec.h"
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "platform/screen.h"
#include "platform/x11.h"
#include "ui_kit/host.h"
#include "fixture/test_window.h"
#include "fixture/window_manager.h"

using namespace veltrane;
namespace fs = std::filesystem;
using veltrane::testing::ScopedEnv;
using veltrane::testing::TempDir;
using veltrane::testing::OwnXServer;
using Clock = std::chrono::steady_clock;

namespace {

const std::string VELTRANE = std::string(VELTRANE_BINARY_DIR) + "/bin/veltrane";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.width << "x" << g.height << "+" << g.x << "+" << g.y; }

struct Seen {
    std::string title;
    std::string app_name;  // the class of WM_CLASS; the instance is checked to be "veltrane"
    Geometry geometry;
    std::optional<std::pair<int, int>> min_size, max_size;
    std::optional<std::pair<unsigned long, unsigned long>> icon;  // the first icon's size
    std::set<std::string> states;
    bool override_redirect = false;
};

class Screen {
public:
    Screen() : conn_(X11Connection::open().value()) {}

    // The top-level window of process `pid` that carries WM_CLASS, once it is viewable (or, for
    // the standby overlay that waits unmapped, its override-redirect window in any state).
    std::optional<Window> window_of(pid_t pid, bool mapped = true) {
        for (Window w : children()) {
            if (window_pid(d(), w) != std::uint32_t(pid) || !window_class(d(), w)) continue;
            if (mapped ? viewable(w) : override_redirect(w)) return w;
        }
        return std::nullopt;
    }
    bool is_viewable(Window w) { return viewable(w); }
    bool override_redirect(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d(), w, &a) && a.override_redirect;
    }
    std::optional<Window> window_named(const std::string& title) {
        for (Window w : children())
            if (window_name(d(), w) == title && viewable(w)) return w;
        return std::nullopt;
    }

    void wait_gone(const std::string& title) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (window_named(title) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    Seen describe(Window w) {
        Seen s;
        s.title = window_name(d(), w).value_or("");
        if (auto p = read_property(d(), w, XA_WM_CLASS, XA_STRING)) {
            const std::string both(p->data.begin(), p->data.end());
            const std::string instance = both.substr(0, both.find('\0'));
            EXPECT_EQ(instance, "veltrane");
            const auto rest = both.substr(instance.size() + 1);
            s.app_name = rest.substr(0, rest.find('\0'));
        }
        XWindowAttributes a{};
        XGetWindowAttributes(d(), w, &a);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(d(), w, conn_.root(), 0, 0, &x, &y, &child);
        s.geometry = {x, y, a.width, a.height};
        s.override_redirect = a.override_redirect;
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(d(), w, &hints, &supplied)) {
            if (hints.flags & PMinSize) s.min_size = std::pair{hints.min_width, hints.min_height};
            if (hints.flags & PMaxSize) s.max_size = std::pair{hints.max_width, hints.max_height};
        }
        if (auto icon = read_property(d(), w, conn_.atom("_NET_WM_ICON"), XA_CARDINAL)) {
            const auto longs = property_longs(*icon);
            if (longs.size() >= 2) s.icon = std::pair{longs[0], longs[1]};
        }
        if (auto state = read_property(d(), w, conn_.atom("_NET_WM_STATE"), XA_ATOM)) {
            for (unsigned long atom : property_longs(*state)) {
                char* name = XGetAtomName(d(), Atom(atom));
                s.states.insert(name);
                XFree(name);
            }
        }
        return s;
    }

private:
    Display* d() const { return conn_.display(); }
    std::vector<Window> children() {
        Window root_return, parent;
        Window* list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d(), conn_.root(), &root_return, &parent, &list, &n)) out.assign(list, list + n);
        if (list) XFree(list);
        return out;
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d(), w, &a) && a.map_state == IsViewable;
    }
    X11Connection conn_;
};

template <class F>
auto wait_for(F probe, std::chrono::seconds limit = std::chrono::seconds(20)) -> decltype(probe()) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto v = probe()) return v;
        if (Clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A test's own HOME, with a settings file that the windows can read.
class AppTest : public ::testing::Test {
protected:
    AppTest()
        : home_("HOME", dir_.path().string()), at_bridge_("NO_AT_BRIDGE", "1"),
          gsettings_("GSETTINGS_BACKEND", "memory"), config_("VELTRANE_CONFIG", std::nullopt) {}

public:
    const TempDir& dir() const { return dir_; }
    Result<Child> start(std::vector<std::string> args, Stdio in = Stdio::Null, Stdio out = Stdio::Null) {
        args.insert(args.begin(), VELTRANE);
        SpawnOptions o;
        o.in = in;
        o.out = out;
        return spawn(args, o);
    }
    fs::path png(const char* name, std::uint32_t w, std::uint32_t h) {
        const fs::path p = dir_.path() / name;
        EXPECT_TRUE(write_png_file(Image(w, h), p));
        return p;
    }

    TempDir dir_;
    ScopedEnv home_, at_bridge_, gsettings_, config_;
};

// ---------------------------------------------------------------------------------------------

const std::set<std::string> FLOATING{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                     "_NET_WM_STATE_SKIP_PAGER"};
using Size = std::optional<std::pair<int, int>>;
using IconSize = std::optional<std::pair<unsigned long, unsigned long>>;
const IconSize APP_ICON = std::pair{64ul, 64ul};

// Runs this test binary again, filtered to `test`, under an X server of its own whose screen is
// `size`; the child sees VELTRANE_TEST_CHILD set and does the work.
void rerun_on_screen(const std::string& size, const std::string& test) {
    SpawnOptions o;
    o.env = {"VELTRANE_XVFB_SCREEN=" + size + "x24", "VELTRANE_TEST_CHILD=1"};
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto r = run_capture({VELTRANE_SOURCE_DIR "/scripts/with-xvfb", self, "--gtest_filter=" + test}, {}, o);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->status, 0) << r->out << r->err;
}
bool in_child() { return std::getenv("VELTRANE_TEST_CHILD") != nullptr; }

void xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_capture(argv);
    ASSERT_TRUE(r && r->status == 0) << (r ? r->err : r.error().full());
}
// The 3840 x 1080 screen as two 1920 x 1080 monitors (as split ultrawide screens are set up: not
// outputs, so GLFW does not see them), the right-hand one main unless `left_main`.
void split_desktop(bool left_main) {
    (void)run_capture({"xrandr", "--delmonitor", "L"});
    (void)run_capture({"xrandr", "--delmonitor", "R"});
    xrandr({"--setmonitor", left_main ? "*L" : "L", "1920/508x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", left_main ? "R" : "*R", "1920/508x1080/286+1920+0", "none"});
}

// Every window of its command line, its geometry with the main monitor's origin at (dx, 0), on
// a main monitor of 1920 x 1080 points, `scale` pixels a point.
void expect_each_window(AppTest& test, int dx, double scale = 1) {
    const std::string big = test.png("big.png", 4000, 3000).string();
    const std::string tiny = test.png("tiny.png", 10, 10).string();
    const std::string wide = test.png("wide.png", 1000, 100).string();
    // A header that claims a side of 0 is no picture: the default sizes, no division by zero.
    std::string header;
    {
        std::ifstream in(tiny, std::ios::binary);
        header.assign(std::istreambuf_iterator<char>(in), {});
    }
    header.replace(16, 4, std::string(4, '\0'));
    const std::string empty_side = (test.dir().path() / "zero.png").string();
    std::ofstream(empty_side, std::ios::binary) << header;
    const std::string missing = (test.dir().path() / "missing.png").string();

    struct Case {
        std::vector<std::string> args;
        Seen expected;
    } cases[] = {
        {{"--settings"}, {"Veltrane Settings", "Veltrane Settings", {630, 140, 660, 800}, std::pair{560, 480}, {}, APP_ICON, {}}},
        // --settings wins wherever it stands.
        {{"--delay", "--settings"}, {"Veltrane Settings", "Veltrane Settings", {630, 140, 660, 800}, std::pair{560, 480}, {}, APP_ICON, {}}},
        {{"--history"}, {"Recent screenshots \u2014 Veltrane", "Veltrane History", {490, 200, 940, 680}, std::pair{480, 360}, {}, APP_ICON, {}}},
        {{"--welcome", "--history"}, {"Welcome to Veltrane", "Veltrane Welcome", {710, 280, 500, 520}, std::pair{500, 520}, std::pair{500, 520}, APP_ICON, {}}},
        {{"--delay"}, {"Take screenshot in\u2026 \u2014 Veltrane", "Veltrane Delay", {760, 422, 400, 236}, std::pair{400, 236}, std::pair{400, 236}, APP_ICON, {"_NET_WM_STATE_ABOVE"}}},
        // The settings, pin and thumbnail flags come before the clipboard holder's.
        {{"--hold-clipboard", "--settings"}, {"Veltrane Settings", "Veltrane Settings", {630, 140, 660, 800}, std::pair{560, 480}, {}, APP_ICON, {}}},
        // 4000 x 3000 on 1920 x 1080: k = min(1, 1344/4000, 756/3000) = 0.252.
        {{"--pin", big}, {"Veltrane Pin", "Veltrane Pin", {456, 162, 1008, 756}, {}, {}, {}, FLOATING}},
        {{"--pin", big, "--hold-clipboard"}, {"Veltrane Pin", "Veltrane Pin", {456, 162, 1008, 756}, {}, {}, {}, FLOATING}},
        {{"--pin", tiny, "--thumb", wide}, {"Veltrane Pin", "Veltrane Pin", {940, 520, 40, 40}, {}, {}, {}, FLOATING}},
        // A --pin that is last does not count; --thumb is tested next.
        {{"--thumb", wide, "--pin"}, {"Veltrane", "Veltrane Thumbnail", {1648, 900, 256, 116}, std::pair{256, 116}, std::pair{256, 116}, {}, FLOATING}},
        {{"--capture"}, {"Veltrane", "Veltrane", {0, 0, 1920, 1080}, std::pair{1920, 1080}, std::pair{1920, 1080}, {}, FLOATING, true}},
    };
    // The real pin and thumbnail windows close at once without a picture; their geometry for one
    // is checked headless (entry_test.cpp).
    std::vector<Case> all(std::begin(cases), std::end(cases));
    Screen screen;
    for (auto& c : all) {
        auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
        Geometry& g = c.expected.geometry;
        g = {px(g.x) + dx, px(g.y), px(g.width), px(g.height)};
        for (auto* limit : {&c.expected.min_size, &c.expected.max_size})
            if (*limit) **limit = {px((*limit)->first), px((*limit)->second)};
        std::string args;
        for (const auto& a : c.args) args += a + " ";
        auto child = test.start(c.args);
        ASSERT_TRUE(child) << child.error().full();
        auto window = wait_for([&] { return screen.window_of(child->pid()); });
        ASSERT_TRUE(window) << args << ": no window";
        const Seen seen = screen.describe(*window);
        EXPECT_EQ(seen.title, c.expected.title) << args;
        EXPECT_EQ(seen.app_name, c.expected.app_name) << args;
        EXPECT_EQ(seen.geometry, c.expected.geometry) << args << seen.geometry.x << "," << seen.geometry.y << " "
                                                      << seen.geometry.width << "x" << seen.geometry.height;
        EXPECT_EQ(seen.min_size, c.expected.min_size) << args;
        EXPECT_EQ(seen.max_size, c.expected.max_size) << args;
        EXPECT_EQ(seen.icon, c.expected.icon) << args;
        EXPECT_EQ(seen.states, c.expected.states) << args;
        EXPECT_EQ(seen.override_redirect, c.expected.override_redirect) << args;
        child->kill();
        child->wait();
    }
}

TEST_F(AppTest, EachCommandLineOpensItsWindow) { expect_each_window(*this, 0); }

// ---- The desktop's scale ------------------------------------------------------------------------

void set_dpi(int dpi) {
    auto r = run_capture({"xrdb", "-merge"}, fmt::format("Xft.dpi: {}\n", dpi));
    ASSERT_TRUE(r && r->status == 0);
}

// At the desktop's scale s every window is its points times s in pixels, centred or cornered on
// the main monitor as at s = 1.
TEST_F(AppTest, AtTheDesktopsScaleEachWindowIsItsPointsTimesTheScale) {
    if (!in_child()) {
        rerun_on_screen("3840x2160", "AppTest.AtTheDesktopsScaleEachWindowIsItsPointsTimesTheScale");
        ScopedEnv dpi("VELTRANE_TEST_DPI", "144");
        rerun_on_screen("2880x1620", "AppTest.AtTheDesktopsScaleEachWindowIsItsPointsTimesTheScale");
        return;
    }
    const char* dpi = std::getenv("VELTRANE_TEST_DPI");
    const int d = dpi ? std::atoi(dpi) : 192;
    ScopedEnv gdk("GDK_SCALE", std::nullopt);
    set_dpi(d);
    expect_each_window(*this, 0, d / 96.0);
}

// A window larger than the main monitor at the desktop's scale is fitted to it (the settings
// window's 800 points are 1600 pixels on a 1080-pixel monitor; its content scrolls).
TEST_F(AppTest, AtTheDesktopsScaleAWindowLargerThanTheMonitorIsFittedToIt) {
    if (!in_child()) return rerun_on_screen("1920x1080", "AppTest.AtTheDesktopsScaleAWindowLargerThanTheMonitorIsFittedToIt");
    ScopedEnv gdk("GDK_SCALE", std::nullopt);
    set_dpi(192);
    auto child = start({"--settings"});
    ASSERT_TRUE(child);
    Screen screen;
    auto window = wait_for([&] { return screen.window_of(child->pid()); });
    ASSERT_TRUE(window);
    EXPECT_EQ(screen.describe(*window).geometry, (Geometry{300, 0, 1320, 1080}));
    child->kill();
    child->wait();
}

using Items = std::map<std::string, std::array<int, 4>>;  // label -> rect (pixels)

// The labelled items of a window's settled frame (the UI log's last line once it stops growing)
// and the window's logged size.
std::pair<Items, std::array<int, 2>> settled_items(AppTest& test, const std::vector<std::string>& args,
                                                   const fs::path& log) {
    fs::remove(log);
    ScopedEnv ui_log("VELTRANE_TEST_UI_LOG", log.string());
    auto child = test.start(args);
    EXPECT_TRUE(child);
    if (!child) return {};
    auto read = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string text;
    auto last_change = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        const std::string now = read();
        if (now != text) text = now, last_change = Clock::now();
        else if (!text.empty() && Clock::now() - last_change > std::chrono::milliseconds(700)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child->kill();
    child->wait();
    std::string line = text.substr(0, text.empty() ? 0 : text.size() - 1);
    line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) return {};
    Items items;
    for (const auto& item : json["items"]) {
        const auto& r = item["rect"];
        items[item["kind"].get<std::string>() + ":" + item["label"].get<std::string>()] = {r[0], r[1], r[2], r[3]};
    }
    return {items, {json["size"][0].get<int>(), json["size"][1].get<int>()}};
}

// The same window at s = 1 (GDK_SCALE=1) and at the desktop's scale: every item (buttons, texts,
// fields, tiles) is its s = 1 rectangle times s, within what the fonts' hinting moves a text.
TEST_F(AppTest, AtTheDesktopsScaleEveryItemAndTextScalesWithTheWindow) {
    if (!in_child()) return rerun_on_screen("3840x2160", "AppTest.AtTheDesktopsScaleEveryItemAndTextScalesWithTheWindow");
    set_dpi(192);
    const std::string pic = png("pic.png", 1000, 600).string();
    const fs::path log = dir().path() / "ui.log";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--settings"}, {"--welcome"}, {"--history"},
                                                 {"--delay"}, {"--thumb", pic}}) {
        Items one, two;
        std::array<int, 2> size_one{}, size_two{};
        {
            ScopedEnv gdk("GDK_SCALE", "1");
            std::tie(one, size_one) = settled_items(*this, args, log);
        }
        {
            ScopedEnv gdk("GDK_SCALE", std::nullopt);
            std::tie(two, size_two) = settled_items(*this, args, log);
        }
        ASSERT_FALSE(one.empty()) << args[0];
        EXPECT_EQ(size_two[0], 2 * size_one[0]) << args[0];
        EXPECT_EQ(size_two[1], 2 * size_one[1]) << args[0];
        for (const auto& [label, r1] : one) {
            auto it = two.find(label);
            if (it == two.end()) {
                ADD_FAILURE() << args[0] << ": " << label << " missing at scale 2";
                continue;
            }
            const auto& r2 = it->second;
            for (int i = 0; i < 4; ++i) {
                // A text's size comes from the font baked at 2 x its size, whose hinting rounds
                // the glyphs' advances to a finer grid: a line of text (and what is sized or
                // placed by one) can be up to about a tenth wider, never twice as wide.
                const double slack = 3 + (i == 3 ? 0.06 : 0.12) * 2 * std::abs(r1[i]);
                EXPECT_NEAR(r2[i], 2 * r1[i], slack) << args[0] << ": " << label << " [" << i << "]";
            }
        }
    }
}

// A picture taken at scale 2 is pinned at its pixel size; the pin's buttons follow the scale.
TEST_F(AppTest, AtTheDesktopsScaleAPinOpensAtThePicturesPixelSize) {
    if (!in_child()) return rerun_on_screen("3840x2160", "AppTest.AtTheDesktopsScaleAPinOpensAtThePicturesPixelSize");
    set_dpi(192);
    auto [items, size] = settled_items(*this, {"--pin", png("shot.png", 1000, 600).string()}, dir().path() / "ui.log");
    EXPECT_EQ(size, (std::array<int, 2>{1000, 600}));
    EXPECT_EQ(items["picture:pin"], (std::array<int, 4>{0, 0, 1000, 600}));
    EXPECT_EQ(items["icon_button:Close  (Esc or double-click)"][2], 60);
}

// On a desktop whose main monitor is not at the screen's origin every window is placed on the
// main monitor: centred there, the thumbnail in its corner, the overlay over it.
TEST_F(AppTest, OnASplitDesktopEveryWindowIsOnTheMainMonitor) {
    if (!in_child()) return rerun_on_screen("3840x1080", "AppTest.OnASplitDesktopEveryWindowIsOnTheMainMonitor");
    split_desktop(false);
    expect_each_window(*this, 1920);
}

// The overlay of `veltrane --capture` covers the main monitor and shows that monitor's frozen
// pixels; the other monitor stays live.
TEST_F(AppTest, OnASplitDesktopTheCaptureOverlayShowsTheMainMonitorOverIt) {
    if (!in_child()) return rerun_on_screen("3840x1080", "AppTest.OnASplitDesktopTheCaptureOverlayShowsTheMainMonitorOverIt");
    split_desktop(false);
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    veltrane::testing::TestWindow left(conn->display(), 0, 0, 1920, 1080, 0x00c000, "left");
    veltrane::testing::TestWindow right(conn->display(), 1920, 0, 1920, 1080, 0xc00000, "right");
    auto child = start({"--capture"});
    ASSERT_TRUE(child);
    Screen screen;
    auto window = wait_for([&] { return screen.window_of(child->pid()); });
    ASSERT_TRUE(window);
    EXPECT_EQ(screen.describe(*window).geometry, (Geometry{1920, 0, 1920, 1080}));
    auto shots = open_x11_screen();
    ASSERT_TRUE(shots);
    // The frozen red under the overlay's tint on the right; the live green on the left.
    auto seen = wait_for([&]() -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        auto img = (*shots)->capture_area({0, 0, 3840, 1080});
        if (!img) return std::nullopt;
        auto at = [&](std::uint32_t x) {
            const std::uint8_t* p = img->pixel(x, 540);
            return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        };
        const std::uint32_t l = at(960), r = at(2880);
        if (r == 0xc00000) return std::nullopt;  // not drawn yet
        return std::pair{l, r};
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first, 0x00c000u);
    const std::uint32_t r = seen->second;
    EXPECT_GT(r >> 16, 0x40u);
    EXPECT_LT((r >> 8) & 0xff, 0x20u);
    child->kill();
    child->wait();
}

// With the standby overlay ready on the right-hand monitor, the left one is made main: the first
// capture covers the new main monitor.
TEST_F(AppTest, StandbyFollowsANewMainMonitorOfTheSameSize) {
    if (!in_child()) return rerun_on_screen("3840x1080", "AppTest.StandbyFollowsANewMainMonitorOfTheSameSize");
    split_desktop(false);
    auto child = start({"--standby", "--capture"}, Stdio::Pipe);
    ASSERT_TRUE(child);
    Screen screen;
    // Ready: the unmapped window has taken the main monitor's size and place.
    auto ready = wait_for([&]() -> std::optional<Window> {
        auto w = screen.window_of(child->pid(), false);
        if (w && screen.describe(*w).geometry == Geometry{1920, 0, 1920, 1080}) return w;
        return std::nullopt;
    });
    ASSERT_TRUE(ready);
    split_desktop(true);
    ASSERT_TRUE(child->write_stdin("capture\n"));
    auto shown = wait_for([&] { return screen.window_of(child->pid()); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(screen.describe(*shown).geometry, (Geometry{0, 0, 1920, 1080}));
    child->close_stdin();
    EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 0);
}

// A window that skips the taskbar never asks for attention: when the window manager marks the
// thumbnail or the pin so (as icewm does when it maps beside another), the mark comes off again.
TEST_F(AppTest, AWindowThatSkipsTheTaskbarNeverAsksForAttention) {
    auto wm = veltrane::testing::WindowManager::start(dir().path() / "wm");
    ASSERT_TRUE(wm) << "openbox did not start";
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    Display* d = conn->display();
    const Atom state = conn->atom("_NET_WM_STATE"), attention = conn->atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    auto marked = [&](Window w) {
        auto p = read_property(d, w, state, XA_ATOM);
        if (!p) return false;
        for (unsigned long a : property_longs(*p))
            if (a == attention) return true;
        return false;
    };
    const std::string pic = png("pic.png", 300, 200).string();
    Screen screen;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--thumb", pic}, {"--pin", pic}}) {
        auto child = start(args);
        ASSERT_TRUE(child);
        // The client the window manager lists (it has put the window in a frame of its own).
        auto window = wait_for([&]() -> std::optional<Window> {
            auto list = read_property(d, conn->root(), conn->atom("_NET_CLIENT_LIST"), XA_WINDOW);
            if (!list) return std::nullopt;
            for (unsigned long w : property_longs(*list))
                if (window_pid(d, Window(w)) == std::uint32_t(child->pid()) && screen.is_viewable(Window(w)))
                    return Window(w);
            return std::nullopt;
        });
        ASSERT_TRUE(window) << args[0];
        // The mark as a window manager puts it on (icewm does when the window maps beside another).
        auto p = read_property(d, *window, state, XA_ATOM);
        std::vector<unsigned long> atoms = p ? property_longs(*p) : std::vector<unsigned long>{};
        atoms.push_back(attention);
        std::vector<long> data(atoms.begin(), atoms.end());
        XChangeProperty(d, *window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                        int(data.size()));
        XSync(d, False);
        EXPECT_TRUE(wait_for([&] { return !marked(*window); }, std::chrono::seconds(5)))
            << args[0] << " still asks for attention";
        child->kill();
        child->wait();
    }
}

TEST_F(AppTest, HoldClipboardWithoutAPipeEndsAtOnceAndOpensNothing) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--hold-clipboard"},
                                                 {"--hold-clipboard", "--welcome"}, {"--history", "--hold-clipboard"}}) {
        auto child = start(args);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 0) << args.back();
    }
    // On a pipe it is the clipboard holder, which refuses input that is not its own.
    auto holder = start({"--hold-clipboard"}, Stdio::Pipe);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->write_stdin("not a clipboard header"));
    holder->close_stdin();
    EXPECT_EQ(holder->wait_for(std::chrono::seconds(10)), 2);
}

// Presses Return in the message box, as the user who reads it does.
void dismiss(Window box) {
    auto r = run_capture({"xdotool", "windowfocus", "--sync", std::to_string(box), "key", "Return"});
    ASSERT_TRUE(r) << r.error().full();
}

std::string crash_log(const fs::path& home) {
    std::ifstream in(home / "Library/Application Support/Veltrane/crash.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists without a window flag start the tray: flags match exactly, and a --pin without its path is
// no flag. The tray shows itself through its test state file.
TEST_F(AppTest, ListsWithoutAWindowFlagStartTheTray) {
    Screen screen;
    Config onboarded;
    onboarded.onboarded = true;  // no welcome window
    ASSERT_TRUE(save_config(onboarded));
    const fs::path state = dir_.path() / "tray-state.json";
    ScopedEnv state_env("VELTRANE_TEST_TRAY_STATE", state.string());
    ScopedEnv update_env("VELTRANE_UPDATE_URL", "http://127.0.0.1:9/update.json");
    ScopedEnv server_env("VELTRANE_SERVER", "http://127.0.0.1:9");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--pin"}, {"--SETTINGS"},
                                                 {"--settings=1"}, {"settings"}}) {
        fs::remove(state);
        std::vector<std::string> argv{"dbus-run-session", "--", VELTRANE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto session = spawn(argv);
        ASSERT_TRUE(session) << session.error().full();
        std::optional<long> tray_pid = wait_for([&]() -> std::optional<long> {
            std::ifstream in(state);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            const auto at = text.find("\"pid\":");
            if (at == std::string::npos) return std::nullopt;
            return std::strtol(text.c_str() + at + 6, nullptr, 10);
        });
        ASSERT_TRUE(tray_pid) << args[0] << ": no tray";
        ::kill(pid_t(*tray_pid), SIGTERM);
        EXPECT_TRUE(session->wait_for(std::chrono::seconds(20))) << args[0];
    }
}

// A forced panic, on the main thread and then on a worker thread: the report replaces
// "crash.log", the box appears, and the process fails.
TEST_F(AppTest, PanicReportReplacesTheCrashLogShowsTheBoxAndFails) {
    Screen screen;
    for (const char* forced : {"first", "thread"}) {
        ScopedEnv panic_env("VELTRANE_TEST_PANIC", forced);
        auto child = start({"--settings"});
        ASSERT_TRUE(child);
        auto box = wait_for([&] { return screen.window_named("Veltrane crashed"); });
        ASSERT_TRUE(box) << forced;
        // The report is written before the box shows.
        const std::string log = crash_log(dir_.path());
        const std::string message = std::string(forced) == "thread" ? "forced test panic on a worker thread"
                                                                    : "forced test panic: first";
        EXPECT_TRUE(log.starts_with("thread '")) << log;
        // A worker thread is named in the report as it was started.
        if (std::string(forced) == "thread") EXPECT_TRUE(log.starts_with("thread 'test-panic' panicked at ")) << log;
        EXPECT_NE(log.find(" panicked at src/app/"), std::string::npos) << log;
        EXPECT_NE(log.find(":\n" + message + "\n\nstack backtrace:\n"), std::string::npos) << log;
        if (std::string(forced) == "thread") {
            EXPECT_EQ(log.find("forced test panic: first"), std::string::npos) << "only the last report stays";
        }
        dismiss(*box);
        EXPECT_EQ(child->wait_for(std::chrono::seconds(20)), 128 + SIGABRT) << forced;
        screen.wait_gone("Veltrane crashed");
    }
}

// The X server going away (as at every logout) ends each window process with its own status: no
// signal, no crash report, whatever the window was doing.
TEST_F(AppTest, AWindowWhoseXServerGoesEndsWithItsOwnStatus) {
    const std::string picture = png("shot.png", 800, 500).string();
    const fs::path ui_log = dir_.path() / "ui.log";
    // The standby overlay (its input a pipe, as the tray gives it) ends like the others.
    const std::vector<std::vector<std::string>> windows = {
        {"--capture"}, {"--settings"}, {"--history"}, {"--welcome"}, {"--delay"}, {"--pin", picture},
        {"--thumb", picture}, {"--standby"}};
    for (const auto& args : windows) {
        SCOPED_TRACE(args[0]);
        OwnXServer server("1280x800x24");
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        fs::remove(ui_log);
        SpawnOptions o;
        o.env = {"DISPLAY=" + server.display(), "VELTRANE_TEST_UI_LOG=" + ui_log.string()};
        o.in = Stdio::Pipe;
        std::vector<std::string> argv{VELTRANE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = spawn(argv, o);
        ASSERT_TRUE(child) << child.error().full();
        // Its window draws frames.
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            return fs::file_size(ui_log, ec) > 0 && !ec;
        }));
        server.stop();
        EXPECT_EQ(child->wait_for(std::chrono::seconds(20)), ui::LOST_X_SERVER_STATUS);
        EXPECT_EQ(crash_log(dir_.path()), "");
    }
}

// A server without a true-colour visual has no OpenGL 3 window to give: each window says so and
// the process fails.
TEST_F(AppTest, WithoutOpenGL3TheWindowsFail) {
    OwnXServer server("1280x800x8");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const std::string picture = png("shot.png", 800, 500).string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--settings"}, {"--history"}, {"--welcome"},
                                                 {"--delay"}, {"--pin", picture}, {"--thumb", picture}, {"--standby"}}) {
        std::vector<std::string> argv{VELTRANE};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnOptions o;
        o.env = {"DISPLAY=" + server.display()};
        o.err = Stdio::Pipe;
        auto child = spawn(argv, o);
        ASSERT_TRUE(child) << child.error().full();
        const std::string err = read_all_fd(child->stderr_fd());
        EXPECT_EQ(child->wait_for(std::chrono::seconds(20)), 1) << args[0];
        EXPECT_NE(err.find("veltrane: couldn't open a window: no OpenGL 3"), std::string::npos) << args[0] << ": " << err;
    }
}

TEST_F(AppTest, StandbyWaitsHiddenAndEndsWithItsInput) {
    Screen screen;
    for (const bool capture : {true, false}) {
        auto child = start({"--standby", "--capture"}, Stdio::Pipe);
        ASSERT_TRUE(child);
        auto window = wait_for([&] { return screen.window_of(child->pid(), false); });
        ASSERT_TRUE(window);
        const Seen seen = screen.describe(*window);
        EXPECT_EQ(seen.title, "Veltrane");
        EXPECT_EQ(seen.app_name, "Veltrane");
        EXPECT_TRUE(seen.override_redirect);
        // It waits unmapped: a window mapped far off screen would be pulled on screen by a
        // window manager.
        EXPECT_TRUE(wait_for([&] { return !screen.is_viewable(*window); }));
        // Whether or not it is serving a capture, the end of its input ends it with status 0.
        if (capture) {
            ASSERT_TRUE(child->write_stdin("  capture \r\n"));
        }
        child->close_stdin();
        EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 0) << capture;
    }
}

}  // namespace
