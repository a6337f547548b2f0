// The viewer windows end to end: each test runs the program under an X server of its own with a
// temporary HOME, drives it with XTest and reads back its UI log, its windows and the clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/timefmt.h"
#include "capture/history.h"
#include "image/codec.h"
#include "viewer/history_model.h"
#include "viewer/window_driver.h"
// Xlib last: its macros would clash with the fixture server's names.
#include "fixture/window_manager.h"

namespace veltrane::testing {
namespace {

using Clock = std::chrono::system_clock;

// Scrolling shows the same item in many frames; the set folds the repeats and drops the order.
std::set<std::string> texts_of(const std::vector<UiFrame>& frames, std::string_view kind) {
    std::set<std::string> out;
    for (const auto& f : frames)
        for (const auto* i : f.all(kind)) out.insert(i->text);
    return out;
}

std::string weekday_of(Clock::time_point t) { return format_local_time(t, "%A"); }

// ---- Recent screenshots ------------------------------------------------------------------------

class HistoryWindowTest : public ::testing::Test {
protected:
    // Builds five entries that the tab counts rely on: three with links (one expiring soon, one
    // kept, one expired) and two without. A test that adds or removes an entry must adjust those
    // counts.
    void SetUp() override {
        const auto now = Clock::now();
        const auto day = std::chrono::hours(24);
        four_days_ago = now - 4 * day;
        last_year = now - 400 * day;
        // 50 hours is just over two days and shows as "Expires in 3 days", since a started day
        // counts in full. The two hours above 48 give a slow run room before the text would
        // change.
        const std::string soon = format_rfc3339_utc(now + std::chrono::hours(50));
        // The dates in the names differ from the times passed in, so headings such as "Today" can
        // only come from the latter.
        quick = w.add_entry("20991231-235959-000", 1920, 1080, now, "https://v.example/q/abc", soon);
        local = w.add_entry("20991231-235958-000", 640, 480, now);
        kept = w.add_entry("20991230-120000-000", 800, 600, now - day, "https://v.example/k/keep", "never\n");
        expired = w.add_entry("20991226-120000-000", 800, 600, four_days_ago, "https://v.example/q/old",
                              "2020-01-01T00:00:00Z");
        w.add_entry("20981101-120000-000", 300, 200, last_year);
    }

    UiFrame open() {
        w.start({"--history"});
        return w.wait_frame([](const UiFrame& f) { return f.find("All", "tab") != nullptr; });
    }

    ViewerDriver w;
    fs::path quick, local, kept, expired;
    Clock::time_point four_days_ago, last_year;
};

TEST_F(HistoryWindowTest, ShowsTilesByDayWithTabCountsStatusesAndTheSignedOutNote) {
    UiFrame f = open();
    EXPECT_EQ(f.find("All", "tab")->text, "All  5 (selected)");
    EXPECT_EQ(f.find("On this computer", "tab")->text, "On this computer  2");
    EXPECT_EQ(f.find("Uploaded", "tab")->text, "Uploaded  3");
    EXPECT_EQ(f.find("Open Veltrane Cloud", "menu_row"), nullptr);  // signed out
    ASSERT_NE(f.find("Open folder", "menu_row"), nullptr);

    // Scroll through the list; every heading and status shows on the way.
    w.hover_item(f, *f.find("All", "tab"));
    w.move(f.window_x + f.width / 2.0f, f.window_y + f.height / 2.0f);
    ASSERT_TRUE(ViewerDriver::eventually([&] {
        w.wheel(5, 3);
        return texts_of(w.frames(), "heading").count(format_local_time(last_year, "%b %-d, %Y")) > 0;
    }));
    const auto frames = w.frames();
    EXPECT_EQ(texts_of(frames, "heading"),
              (std::set<std::string>{"Today", "Yesterday", weekday_of(four_days_ago),
                                     format_local_time(last_year, "%b %-d, %Y")}));
    EXPECT_EQ(texts_of(frames, "status"), (std::set<std::string>{"Expires in 3 days", "This computer",
                                                                 "Veltrane Cloud", "Link expired"}));
    EXPECT_TRUE(texts_of(frames, "link").count("v.example/q/abc"));

    // The Uploaded tab lists the three links under the quick-link note.
    f = w.frames().back();
    w.click_item(f, *f.find("Uploaded", "tab"));
    // The frame of the click already lists the tab's content; its tab shows as chosen from the next.
    f = w.wait_frame([](const UiFrame& fr) {
        const UiItem* tab = fr.find("Uploaded", "tab");
        return fr.find("uploaded note", "note") && tab && tab->text.ends_with("(selected)");
    });
    ASSERT_NE(f.find("uploaded note", "note"), nullptr);
    EXPECT_EQ(f.find("uploaded note", "note")->text,
              "Uploaded from this computer. Without an account they're quick links that last 3 days; sign in "
              "(Settings) to keep uploads in Veltrane Cloud.");
    EXPECT_EQ(f.find("Uploaded", "tab")->text, "Uploaded  3 (selected)");
    // Only entries with a link are listed: no tile of a file that stayed on this computer.
    ASSERT_FALSE(f.all("tile").empty());
    for (const UiItem* tile : f.all("tile")) EXPECT_NE(tile->text, "This computer") << tile->label;

    w.key("shift+Escape");
    EXPECT_EQ(w.wait_exit(10s), 0);
}

// A tile's "Click to open" is the kit's tooltip (its padding, its delay), as every other one.
TEST_F(HistoryWindowTest, ATilesTooltipIsTheKitsTooltip) {
    const UiFrame f = open();
    const UiItem* area = f.find(local.filename().string(), "image_area");
    ASSERT_NE(area, nullptr);
    w.hover_item(f, *area);
    w.wait_item("tooltip", "Click to open");
}

TEST_F(HistoryWindowTest, DeleteRemovesThePngAndBothSideFiles) {
    UiFrame f = open();
    const std::string name = quick.filename().string();
    w.hover_item(f, *f.find(name, "tile"));
    f = w.wait_item("icon_button", "Remove from this computer (the link keeps working)");
    w.click_item(f, *f.find("Remove from this computer (the link keeps working)", "icon_button"));
    f = w.wait_frame([&](const UiFrame& g) { return g.find(name, "tile") == nullptr && g.find("All", "tab"); });
    EXPECT_EQ(f.find("All", "tab")->text, "All  4 (selected)");
    EXPECT_EQ(f.find("Uploaded", "tab")->text, "Uploaded  2");
    EXPECT_FALSE(fs::exists(quick));
    EXPECT_FALSE(fs::exists(history_side_file(quick, "url")));
    EXPECT_FALSE(fs::exists(history_side_file(quick, "expires")));
    EXPECT_TRUE(fs::exists(local));
    EXPECT_TRUE(w.opened().empty());
}

TEST_F(HistoryWindowTest, CopiesTheLinkAndTheImage) {
    UiFrame f = open();
    w.click_item(f, *f.find("Copy link  https://v.example/q/abc", "icon_button"));
    w.wait_item("toast", "Link copied");
    EXPECT_EQ(w.clipboard(), "https://v.example/q/abc");

    w.hover_item(f, *f.find(quick.filename().string(), "tile"));
    f = w.wait_item("icon_button", "Copy image");
    w.click_item(f, *f.find("Copy image", "icon_button"));
    w.wait_item("toast", "Image copied");
    const auto png = w.clipboard("image/png");
    ASSERT_TRUE(png);
    const auto image = decode_image(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1920u);
    EXPECT_EQ(image->height, 1080u);
    EXPECT_TRUE(w.opened().empty());  // neither copy opened the file
}

TEST_F(HistoryWindowTest, PinStartsAPinWindowAndOpensNothing) {
    UiFrame f = open();
    w.hover_item(f, *f.find(local.filename().string(), "tile"));
    f = w.wait_frame([&](const UiFrame& g) {
        const auto* b = g.find("Pin on top of other windows", "icon_button");
        const auto* t = g.find(local.filename().string(), "tile");
        return b && t && b->x >= t->x && b->x < t->x + t->w;
    });
    w.click_item(f, *f.find("Pin on top of other windows", "icon_button"));
    const auto pin = w.wait_window("Veltrane Pin");
    ASSERT_TRUE(pin);
    // The history window logs the child once it has started it: the pin may show first.
    EXPECT_TRUE(ViewerDriver::eventually([&] { return !w.spawned().empty(); }));
    EXPECT_EQ(w.spawned(), (std::vector<std::string>{"--pin " + local.string()}));
    EXPECT_TRUE(w.opened().empty());
    // End the pin window the way a user does.
    w.move(pin->x + pin->w / 2.0f, pin->y + pin->h / 2.0f);
    w.key("Escape");
    EXPECT_TRUE(ViewerDriver::eventually([&] { return !w.window_geometry(pin->id); }));
    // A click on the picture itself opens the file.
    w.click_item(f, *f.find(quick.filename().string(), "image_area"));
    EXPECT_TRUE(ViewerDriver::eventually([&] { return w.opened() == std::vector<std::string>{quick.string()}; }));
}

TEST_F(HistoryWindowTest, SignedInHeaderOpensTheDashboardAndTheFolder) {
    const fs::path config = w.home() / "Library" / "Application Support" / "Veltrane" / "config.toml";
    std::ofstream(config) << "[account]\nserver = \"https://cloud.example/\"\ntoken = \"tok\"\n";
    UiFrame f = open();
    ASSERT_NE(f.find("Open Veltrane Cloud", "menu_row"), nullptr);
    w.click_item(f, *f.find("Open Veltrane Cloud", "menu_row"));
    ASSERT_TRUE(ViewerDriver::eventually([&] { return w.opened().size() == 1; }));
    w.click_item(f, *f.find("Open folder", "menu_row"));
    ASSERT_TRUE(ViewerDriver::eventually([&] { return w.opened().size() == 2; }));
    EXPECT_EQ(w.opened(), (std::vector<std::string>{"https://cloud.example/dashboard", w.history().string()}));
    // Signed in, the Uploaded tab points to the dashboard instead of the quick-link note.
    w.click_item(f, *f.find("Uploaded", "tab"));
    f = w.wait_item("link_text", "See all your uploads in Veltrane Cloud \u2192");
    EXPECT_EQ(f.find("uploaded note", "note")->text, "Uploaded from this computer.");
}

TEST(HistoryWindowEmpty, AnEmptyOrMissingFolderOpensNormally) {
    for (bool make_folder : {false, true}) {
        SCOPED_TRACE(make_folder ? "empty folder" : "no folder");
        ViewerDriver w;
        if (make_folder) fs::create_directories(w.history());
        w.start({"--history"});
        UiFrame f = w.wait_item("empty_title", "No screenshots yet");
        EXPECT_EQ(f.find("All", "tab")->text, "All  0 (selected)");
        w.click_item(f, *f.find("Uploaded", "tab"));
        w.wait_item("empty_title", "No uploads yet");
        w.move(f.window_x + 100.0f, f.window_y + 300.0f);
        w.key("Escape");
        EXPECT_EQ(w.wait_exit(10s), 0);
    }
}

// A folder larger than the thumbnails' budget: the window holds the thumbnails of the tiles in view
// and of those around them, never of all; a tile far down gets its own once it is scrolled to.
TEST(HistoryWindowMany, HoldsThumbnailsOnlyAroundTheView) {
    constexpr int kEntries = 260;
    ViewerDriver w;
    const fs::path oldest = w.add_entry("20990101-000000-000", 640, 400, Clock::now());
    for (int i = 1; i < kEntries; ++i)
        fs::create_hard_link(oldest, w.history() / fmt::format("20990101-{:06d}-000.png", i));
    const std::string last = oldest.filename().string();
    w.start({"--history"});
    auto all_shown = [](const UiFrame& f) {
        const auto areas = f.all("image_area");
        return !areas.empty() && std::all_of(areas.begin(), areas.end(), [](auto* a) { return a->text == "thumbnail"; });
    };
    auto held = [](const UiFrame& f) {
        const UiItem* t = f.find("held", "thumbnails");
        return t ? std::stoi(t->text) : -1;
    };
    UiFrame f = w.wait_frame(all_shown);
    ASSERT_NE(f.find("held", "thumbnails"), nullptr);
    // Xvfb has one pixel per point: a tile's picture area is the box its thumbnail fits.
    const UiItem* area = f.all("image_area").front();
    const std::uint64_t each = std::uint64_t(std::lround(area->w)) * std::uint64_t(std::lround(area->h)) * 4;
    const int cap = int(viewer::THUMBNAIL_BUDGET / each);
    ASSERT_LT(cap, kEntries);
    // The loader fills the budget around the view, then stops.
    f = w.wait_frame([&](const UiFrame& g) { return held(g) == cap; });
    EXPECT_EQ(f.find("held", "thumbnails")->text, fmt::format("{}/{}", cap, kEntries));

    // To the end of the list: a click at the bottom of the scroll bar.
    const UiItem* list = f.find("scroll", "list");
    ASSERT_NE(list, nullptr);
    w.click(f.window_x + list->x + list->w - 4, f.window_y + list->y + list->h - 4);
    f = w.wait_frame([&](const UiFrame& g) { return g.find(last, "tile") && all_shown(g); }, 20s);
    ASSERT_NE(f.find(last, "tile"), nullptr);
    int most = 0;
    for (const UiFrame& g : w.frames()) most = std::max(most, held(g));
    EXPECT_LE(most, cap);
}

// ---- Pin ---------------------------------------------------------------------------------------

TEST(PinWindow, SizeFollowsThePictureWithinSeventyPercentOfTheScreen) {
    struct Case {
        std::uint32_t w, h;
        int win_w, win_h;
    };
    for (const Case& c : {Case{800, 600, 800, 600}, Case{4000, 3000, 1008, 756}, Case{10, 10, 40, 40},
                          Case{3000, 400, 1344, 179}}) {
        SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
        ViewerDriver w;
        const auto png = w.add_entry("shot", c.w, c.h, Clock::now());
        w.start({"--pin", png.string()});
        const auto g = w.wait_window("Veltrane Pin");
        ASSERT_TRUE(g);
        EXPECT_EQ(g->w, c.win_w);
        EXPECT_EQ(g->h, c.win_h);
        EXPECT_EQ(g->x, (1920 - c.win_w) / 2);
        EXPECT_EQ(g->y, (1080 - c.win_h) / 2);
    }
}

class PinWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        png = w.add_entry("shot", 800, 600, Clock::now());
        w.start({"--pin", png.string()});
        auto g = w.wait_window("Veltrane Pin");
        ASSERT_TRUE(g);
        win = *g;
        w.move(win.x + win.w / 2.0f, win.y + win.h / 2.0f);
    }
    ViewerDriver w;
    fs::path png;
    ViewerDriver::Geometry win;
};

TEST_F(PinWindowTest, WheelGrowsAndShrinksWithinTheCap) {
    w.wheel(4, 1);
    ASSERT_TRUE(ViewerDriver::eventually([&] { return w.window_geometry(win.id)->w > 800; }));
    const auto once = *w.window_geometry(win.id);
    EXPECT_NEAR(static_cast<double>(once.w) / once.h, 800.0 / 600.0, 0.01);
    // Fast turns for a long time stop at twice the screen.
    w.wheel(4, 40);
    ASSERT_TRUE(ViewerDriver::eventually([&] { return w.window_geometry(win.id)->w >= 2880; }, 15s));
    w.wheel(4, 5);
    const auto capped = *w.window_geometry(win.id);
    EXPECT_LE(capped.w, 3840);
    EXPECT_LE(capped.h, 2160);
    w.move(capped.x + 100.0f, capped.y + 100.0f);
    w.wheel(5, 3);
    ASSERT_TRUE(ViewerDriver::eventually([&] { return w.window_geometry(win.id)->w < capped.w; }));
}

// A turn made as soon as the window shows counts, while a large picture is still being read
// (a large one takes long enough to read that the turn comes first).
TEST(PinWindowLoading, AWheelTurnBeforeThePictureIsReadCounts) {
    ViewerDriver w;
    const auto png = w.add_entry("large", 6000, 4500, Clock::now());
    w.start({"--pin", png.string()});
    const auto g = w.wait_window("Veltrane Pin");
    ASSERT_TRUE(g);
    w.move(g->x + g->w / 2.0f, g->y + g->h / 2.0f);
    w.wheel(4, 1);
    EXPECT_TRUE(ViewerDriver::eventually([&] { return w.window_geometry(g->id)->w > g->w; }));
    w.wait_item("picture", "pin");
}

TEST_F(PinWindowTest, DragMovesTheWindow) {
    w.wait_item("picture", "pin");
    const float x = win.x + 300.0f, y = win.y + 300.0f;
    (void)run_output({"xdotool", "mousemove", fmt::format("{}", x), fmt::format("{}", y), "mousedown", "1"});
    for (int i = 1; i <= 8; ++i)
        (void)run_output({"xdotool", "mousemove", fmt::format("{}", x + 10 * i), fmt::format("{}", y + 5 * i)});
    (void)run_output({"xdotool", "mouseup", "1"});
    // The window follows the pointer from the press (whose place the host reads when it handles
    // the press, so a slow frame may start the drag a step late).
    EXPECT_TRUE(ViewerDriver::eventually([&] {
        const auto g = w.window_geometry(win.id);
        return g && g->x - win.x >= 60 && g->x - win.x <= 80 && (g->x - win.x) == 2 * (g->y - win.y);
    }));
    EXPECT_EQ(w.wait_exit(0ms), std::nullopt);  // a drag is no double-click
}

TEST_F(PinWindowTest, CtrlCCopiesThePngAndShowsCopied) {
    w.key("c");
    w.key("ctrl+c");
    w.wait_item("hint_pill", "Copied");
    const auto bytes = w.clipboard("image/png");
    ASSERT_TRUE(bytes);
    std::string file;
    ASSERT_TRUE(ViewerDriver::eventually([&] {
        std::ifstream f(png, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return !file.empty();
    }));
    EXPECT_EQ(*bytes, file);  // the file's own bytes
}

TEST_F(PinWindowTest, DoubleClickEnds) {
    // Two presses of button 1 at the same spot, in contrast to the drag, which must not end the
    // window.
    w.click(win.x + win.w / 2.0f, win.y + win.h / 2.0f, 1, 2);
    EXPECT_EQ(w.wait_exit(10s), 0);
}

TEST_F(PinWindowTest, EscapeEnds) {
    w.key("Escape");
    EXPECT_EQ(w.wait_exit(10s), 0);
}

TEST(PinWindowUnreadable, AnUndecodableFileEndsPromptly) {
    ViewerDriver w;
    fs::create_directories(w.history());
    const fs::path png = w.history() / "broken.png";
    std::ofstream(png) << "not a picture";
    w.start({"--pin", png.string()});
    EXPECT_EQ(w.wait_exit(5s), 0);
}

// ---- Thumbnail ---------------------------------------------------------------------------------

TEST(ThumbnailWindow, SitsInTheCornerAndClosesAboutSixSecondsAfterMapping) {
    ViewerDriver w;
    const auto png = w.add_entry("shot", 1920, 1080, Clock::now());
    w.move(10, 10);
    w.start({"--thumb", png.string()});
    const auto g = w.wait_window("Veltrane");
    const auto mapped = std::chrono::steady_clock::now();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 256);
    EXPECT_EQ(g->h, 191);
    EXPECT_EQ(g->x, 1920 - 256 - 16);
    EXPECT_EQ(g->y, 1080 - 191 - 64);
    const auto status = w.wait_exit(15s);
    const auto after = std::chrono::steady_clock::now() - mapped;
    EXPECT_EQ(status, 0);
    EXPECT_GE(after, 5800ms);
    EXPECT_LE(after, 8000ms);
}

TEST(ThumbnailWindow, StaysWhileHovered) {
    ViewerDriver w;
    const auto png = w.add_entry("shot", 1920, 1080, Clock::now());
    w.start({"--thumb", png.string()});
    const auto g = w.wait_window("Veltrane");
    ASSERT_TRUE(g);
    w.move(g->x + 128.0f, g->y + 60.0f);
    EXPECT_EQ(w.wait_exit(8s), std::nullopt);
    // The six seconds count from the pointer's leaving (timed before the move that makes it), not
    // from the last of the quarter-second frames that saw it resting inside.
    const auto left = std::chrono::steady_clock::now();
    w.move(10, 10);
    EXPECT_EQ(w.wait_exit(15s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - left, 6000ms);
}

TEST(ThumbnailWindow, ALinkWrittenLaterBringsItsButtonAndCopiesTrimmed) {
    ViewerDriver w;
    const auto png = w.add_entry("shot", 1920, 1080, Clock::now());
    w.start({"--thumb", png.string()});
    UiFrame f = w.wait_item("icon_button", "Copy image");
    for (const auto* b : f.all("icon_button")) EXPECT_FALSE(b->label.starts_with("Copy link"));
    w.move(f.window_x + 128.0f, f.window_y + 40.0f);  // keeps it open
    ASSERT_TRUE(replace_file(history_side_file(png, "url"), " https://v.example/q/late \n"));
    f = w.wait_item("icon_button", "Copy link   https://v.example/q/late \n");
    w.click_item(f, *f.find("Copy link   https://v.example/q/late \n", "icon_button"));
    EXPECT_TRUE(ViewerDriver::eventually([&] { return w.clipboard() == "https://v.example/q/late"; }));
    EXPECT_EQ(w.wait_exit(0ms), std::nullopt);  // copying leaves it open
}

// A link side file that is a folder, a pipe or a link to an endless device: the preview draws,
// without a link button, and closes on its own timer.
TEST(ThumbnailWindow, AHostileLinkSideFileMeansNoLinkButton) {
    ViewerDriver w;
    const auto png = w.add_entry("shot", 1920, 1080, Clock::now());
    const fs::path url = history_side_file(png, "url");
    for (const char* kind : {"folder", "pipe", "device"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(url);
        if (std::string_view(kind) == "folder") fs::create_directory(url);
        if (std::string_view(kind) == "pipe") {
            ASSERT_EQ(::mkfifo(url.c_str(), 0600), 0);
        }
        if (std::string_view(kind) == "device") fs::create_symlink("/dev/zero", url);
        w.start({"--thumb", png.string()});
        const UiFrame f = w.wait_item("icon_button", "Copy image");
        for (const auto* b : f.all("icon_button")) EXPECT_FALSE(b->label.starts_with("Copy link"));
        EXPECT_EQ(w.wait_exit(15s), 0);
    }
}

// Both buttons start their window and close the preview.
TEST(ThumbnailWindow, PinAndRecentScreenshotsStartTheirWindowAndTheThumbnailEnds) {
    struct Case {
        const char* button;
        const char* window;
        bool with_path;
    };
    for (const Case& c : {Case{"Pin on top of other windows", "Veltrane Pin", true},
                          Case{"Show in Recent screenshots", "Recent screenshots \u2014 Veltrane", false}}) {
        SCOPED_TRACE(c.button);
        ViewerDriver w;
        const auto png = w.add_entry("shot", 1920, 1080, Clock::now());
        w.start({"--thumb", png.string()});
        UiFrame f = w.wait_item("icon_button", c.button);
        w.click_item(f, *f.find(c.button, "icon_button"));
        EXPECT_EQ(w.wait_exit(10s), 0);
        EXPECT_EQ(w.spawned(), (std::vector<std::string>{c.with_path ? "--pin " + png.string() : "--history"}));
        const auto other = w.wait_window(c.window);
        ASSERT_TRUE(other);
        EXPECT_TRUE(w.opened().empty());
        w.move(other->x + other->w / 2.0f, other->y + other->h / 2.0f);
        w.key("Escape");
        EXPECT_TRUE(ViewerDriver::eventually([&] { return !w.window_geometry(other->id); }));
    }
}

// ---- Every desktop -----------------------------------------------------------------------------

namespace {

bool viewable(unsigned long id) {
    auto out = run_output({"xwininfo", "-id", std::to_string(id)});
    return out && out->find("Map State: IsViewable") != std::string::npos;
}

// A plain window of the test's own that stays on the desktop where it was mapped.
class PlainWindow {
public:
    PlainWindow() : d_(XOpenDisplay(nullptr)) {
        if (d_ == nullptr) return;
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(d_, w_, "plain");
        XMapWindow(d_, w_);
        XFlush(d_);
    }
    ~PlainWindow() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    unsigned long id() const { return w_; }

private:
    Display* d_;
    ::Window w_ = 0;
};

}  // namespace

// A pixel of a window's own contents, alpha included (0xAARRGGBB), and the window's depth.
struct WindowPixel {
    int depth = 0;
    std::uint32_t argb = 0;
};
std::optional<WindowPixel> window_pixel(unsigned long id, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    std::optional<WindowPixel> out;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, id, &a)) {
        if (XImage* img = XGetImage(d, id, x, y, 1, 1, AllPlanes, ZPixmap)) {
            out = WindowPixel{a.depth, static_cast<std::uint32_t>(XGetPixel(img, 0, 0))};
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return out;
}

// Holds the compositing manager's selection while it lives, as a compositor does.
class FakeCompositor {
public:
    FakeCompositor() : d_(XOpenDisplay(nullptr)) {
        if (d_ == nullptr) return;
        const ::Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, XInternAtom(d_, "_NET_WM_CM_S0", False), w, CurrentTime);
        XSync(d_, False);
    }
    ~FakeCompositor() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }

private:
    Display* d_;
};

// The thumbnail has an ARGB visual: under a compositor its rounded card's corners are see-through;
// without one they hold the window's flat background colour.
TEST(ThumbnailWindow, RoundedCornersAreSeeThroughUnderACompositor) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "compositor" : "none");
        std::optional<FakeCompositor> compositor;
        if (composited) compositor.emplace();
        ViewerDriver w;
        w.start({"--thumb", w.add_entry("shot", 800, 600, Clock::now()).string()});
        const auto g = w.wait_window("Veltrane");
        ASSERT_TRUE(g);
        w.move(g->x + 128.0f, g->y + 60.0f);  // keeps it open
        w.wait_item("picture", "thumbnail");
        ASSERT_TRUE(ViewerDriver::eventually([&] {
            const auto corner = window_pixel(g->id, 0, 0);
            return corner && (corner->argb >> 24) == (composited ? 0u : 255u);
        })) << std::hex << window_pixel(g->id, 0, 0).value_or(WindowPixel{}).argb;
        const auto corner = window_pixel(g->id, 0, 0), card = window_pixel(g->id, 128, 2);
        ASSERT_TRUE(corner && card);
        EXPECT_EQ(corner->depth, 32);
        EXPECT_EQ(card->argb >> 24, 255u);
        w.move(10, 10);
    }
}

// The pin's 1-point border is one line of pixels along each edge, black at α 90 over the picture
// ((40, 120, 220) × 165 / 255), not two half-strength columns.
TEST_F(PinWindowTest, BorderIsOneSharpLineOfPixels) {
    w.wait_item("picture", "pin");
    w.move(10, 10);  // no toolbar over the top edge
    const int mx = win.w / 2, my = win.h / 2;
    struct Case {
        int x, y;
        std::uint32_t rgb;
    } cases[] = {
        {0, my, 0x1A4E8E},         {1, my, 0x2878DC},         {win.w - 1, my, 0x1A4E8E}, {win.w - 2, my, 0x2878DC},
        {mx, 0, 0x1A4E8E},         {mx, 1, 0x2878DC},         {mx, win.h - 1, 0x1A4E8E}, {mx, win.h - 2, 0x2878DC},
    };
    auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
        return true;
    };
    ASSERT_TRUE(ViewerDriver::eventually([&] {
        const auto p = window_pixel(win.id, mx, 0);
        return p && near(p->argb, 0x1A4E8E);
    }));
    for (const Case& c : cases) {
        const auto p = window_pixel(win.id, c.x, c.y);
        ASSERT_TRUE(p);
        EXPECT_TRUE(near(p->argb, c.rgb)) << c.x << "," << c.y << ": " << std::hex << (p->argb & 0xFFFFFF);
    }
}

// Under a window manager with two desktops, the pin and the thumbnail stay in view after a switch
// of desktop, while a plain window stays behind.
TEST(FloatingWindows, StayOnEveryDesktop) {
    ViewerDriver pin, thumb;
    auto wm = WindowManager::start(pin.home() / "wm", 2);
    ASSERT_TRUE(wm) << "openbox did not start";
    PlainWindow plain;
    ASSERT_TRUE(ViewerDriver::eventually([&] { return viewable(plain.id()); }));
    pin.start({"--pin", pin.add_entry("shot", 800, 600, Clock::now()).string()});
    const auto p = pin.wait_window("Veltrane Pin");
    ASSERT_TRUE(p);
    thumb.start({"--thumb", thumb.add_entry("shot", 800, 600, Clock::now()).string()});
    const auto t = thumb.wait_window("Veltrane");
    ASSERT_TRUE(t);
    thumb.move(t->x + 20.0f, t->y + 20.0f);  // the thumbnail stays while hovered

    for (long desktop : {1, 0}) {
        SCOPED_TRACE(desktop);
        ASSERT_TRUE(WindowManager::switch_desktop(desktop));
        ASSERT_TRUE(ViewerDriver::eventually([&] { return viewable(plain.id()) == (desktop == 0); }));
        EXPECT_TRUE(viewable(p->id));
        EXPECT_TRUE(viewable(t->id));
    }
}

}  // namespace
}  // namespace veltrane::testing
