/*
 * Checks the model behind the history list: loading a folder of captures with their side files,
 * filtering, laying out tiles, choosing thumbnails to keep, and the texts for days, expiry and
 * links. Tests that touch files, the environment or local dates use a fixture with a temporary
 * folder and a fixed time zone. The others call functions with plain values, and the current day
 * or time is passed in, so no result depends on when the tests run. Many are tables whose
 * neighbouring rows sit on either side of a limit.
 */
#include "viewer/history_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <fstream>

#include "fixture/fixture_server.h"
#include "fixture/files.h"

using veltrane::testing::put_file;
namespace veltrane::viewer {
namespace {

using namespace std::chrono;
using testing::ScopedEnv;
using testing::TempDir;

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
    // The file clock may count from another epoch than the system clock, so the Unix time is
    // converted before it is set.
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys_seconds{seconds{unix_seconds}}));
}

// A fixed time zone (+02:00, no daylight saving) for every date below.
class HistoryModelTest : public ::testing::Test {
protected:
    // The C library keeps its own copy of the zone. Members are constructed before SetUp runs, so
    // TZ is already set when tzset reads it.
    void SetUp() override { tzset(); }
    // POSIX zone strings count westwards, so "-2" means two hours ahead of UTC.
    ScopedEnv tz{"TZ", "VLT-2"};
    TempDir dir;
};

TEST_F(HistoryModelTest, EntriesAreListedByNameNewestFirstWithTheirSideFiles) {
    const fs::path h = dir.path() / "history";
    fs::create_directories(h);
    // Modification times in the reverse order of the names: the names decide.
    put_file(h / "20261201-100000-000.png", "a");
    put_file(h / "20261202-100000-000.png", "b");
    put_file(h / "20261203-100000-000.png", "c");
    set_mtime(h / "20261201-100000-000.png", 3000);
    set_mtime(h / "20261202-100000-000.png", 2000);
    set_mtime(h / "20261203-100000-000.png", 1000);
    // The side files cover the cases in turn: an empty link, the word "never", a link with blanks
    // around it, a UTC expiry, and an expiry that cannot be parsed.
    put_file(h / "20261203-100000-000.url", "");
    put_file(h / "20261203-100000-000.expires", "never\n");
    put_file(h / "20261202-100000-000.url", "  https://v.example/b \n");
    put_file(h / "20261202-100000-000.expires", "2026-12-22 10:00:00Z");
    put_file(h / "20261201-100000-000.expires", "soon");
    put_file(h / "notes.txt", "x");
    // Its name would make it the newest, but the upper-case extension keeps it out of the list.
    put_file(h / "20261204-100000-000.PNG", "x");

    const auto entries = load_history(h);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path.filename(), "20261203-100000-000.png");
    EXPECT_EQ(entries[1].path.filename(), "20261202-100000-000.png");
    EXPECT_EQ(entries[2].path.filename(), "20261201-100000-000.png");

    EXPECT_EQ(entries[0].link, "");  // empty, still a link
    EXPECT_TRUE(entries[0].kept);
    EXPECT_EQ(entries[1].link, "https://v.example/b");
    // The trailing Z is honoured: the time stays 10:00 UTC and is not shifted by the zone's two
    // hours.
    EXPECT_EQ(entries[1].expires, sys_days{2026y / 12 / 22} + 10h);
    EXPECT_FALSE(entries[1].kept);
    EXPECT_EQ(entries[2].link, std::nullopt);
    // An unreadable expiry gives no expiry at all, and the entry is still listed.
    EXPECT_EQ(entries[2].expires, std::nullopt);
    EXPECT_FALSE(entries[2].kept);
    // The capture time comes from the file's modification time, although the order came from the
    // name.
    EXPECT_EQ(entries[2].captured, sys_seconds{seconds{3000}});

    auto items = make_history_items(entries);
    // Three in all, one without a link, two with. The empty link counts as uploaded, because
    // having a link matters here and not its text.
    EXPECT_EQ(filter_counts(items), (FilterCounts{3, 1, 2}));
    // Each tab against each kind of entry: kept link (empty), link, local.
    const struct {
        HistoryFilter filter;
        std::array<bool, 3> admits;
    } tabs[] = {
        {HistoryFilter::All, {true, true, true}},
        {HistoryFilter::OnThisComputer, {false, false, true}},
        {HistoryFilter::Uploaded, {true, true, false}},
    };
    for (const auto& t : tabs)
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(filter_admits(t.filter, items[i].entry), t.admits[i]) << int(t.filter) << " " << i;

    // A folder that does not exist gives an empty list, just like one with nothing in it.
    EXPECT_TRUE(load_history(dir.path() / "missing").empty());
    fs::create_directories(dir.path() / "empty");
    EXPECT_TRUE(load_history(dir.path() / "empty").empty());
}

TEST_F(HistoryModelTest, ThumbnailsFindTheirRowAfterDeletions) {
    std::vector<HistoryEntry> entries(5);
    auto items = make_history_items(entries);
    items.erase(items.begin() + 1);  // origin 1
    // After the first erase the origins are 0, 2, 3, 4, so position 2 now holds origin 3. What
    // stays is 0, 2, 4.
    items.erase(items.begin() + 2);  // origin 3
    ASSERT_NE(item_by_origin(items, 2), nullptr);
    // The lookup goes by the index an item had when the list was made. Origin 2 now sits at
    // position 1, and a thumbnail arriving late for a deleted row finds nothing.
    EXPECT_EQ(item_by_origin(items, 2), &items[1]);
    EXPECT_EQ(item_by_origin(items, 4), &items[2]);
    EXPECT_EQ(item_by_origin(items, 1), nullptr);
    EXPECT_EQ(item_by_origin(items, 3), nullptr);
    EXPECT_EQ(item_by_origin(items, 9), nullptr);
    items.clear();
    EXPECT_EQ(item_by_origin(items, 0), nullptr);
}

TEST_F(HistoryModelTest, DashboardOnlyWhileSignedIn) {
    ScopedEnv server{"VELTRANE_SERVER", std::nullopt};
    Config c;
    EXPECT_EQ(dashboard_link(c), std::nullopt);
    // A token of nothing but white space counts as signed out.
    c.account.token = " \t";
    EXPECT_EQ(dashboard_link(c), std::nullopt);
    c.account.token = "tok";
    c.account.server = "https://cloud.example/";
    // The server's trailing slash is not doubled in the link.
    EXPECT_EQ(dashboard_link(c), "https://cloud.example/dashboard");
}

TEST(HistoryColumns, TilesAreAtLeast220WideUnlessOneColumnIsAllThatFits) {
    struct Case {
        float width;
        ColumnLayout layout;
    };
    // The widths fit a gap of 14 between tiles: two columns need 2 * 220 + 14 = 454, so 453 still
    // gives one. At 892 three columns get (892 - 28) / 3 = 288 each, as four would need 922. A
    // width of 0 still gives a tile width of 1.
    for (const Case& c : {Case{432, {1, 432}}, Case{892, {3, 288}}, Case{453, {1, 453}}, Case{454, {2, 220}}, Case{468, {2, 227}},
                          Case{100, {1, 100}}, Case{0, {1, 1}}}) {
        EXPECT_EQ(history_columns(c.width), c.layout) << c.width;
    }
    EXPECT_EQ(tile_height(288), 261);  // round(178.56) + 82
    // 227 * 0.62 = 140.74, rounded to 141. The band is the picture's share of the height, without
    // the 82 added above.
    EXPECT_EQ(tile_picture_band(227), 141);
}

TEST(ThumbnailRows, TheViewThenOutwardWithinTheBudget) {
    using Rows = std::vector<std::size_t>;
    struct Case {
        // The view is half open: first 4 and end 6 mean rows 4 and 5.
        std::size_t count, first, end;
        std::uint64_t each, budget;
        Rows rows;
    };
    // In the first case 80 / 10 leaves room for eight rows: the two in view, then 6, 3, 7, 2, 8,
    // 1.
    const Case cases[] = {
        // Below before above, outward, until the budget is spent.
        {10, 4, 6, 10, 80, {4, 5, 6, 3, 7, 2, 8, 1}},
        // At the top, only rows below are left.
        {10, 0, 2, 10, 50, {0, 1, 2, 3, 4}},
        // A budget below the view's own still keeps the whole view.
        {10, 3, 6, 10, 5, {3, 4, 5}},
        // A short list fits whole.
        {4, 1, 2, 10, 1000, {1, 2, 0, 3}},
        // Nothing in view: from the top.
        {5, 0, 0, 10, 30, {0, 1, 2}},
        {0, 0, 0, 10, 30, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumbnail_rows(c.count, c.first, c.end, c.each, c.budget), c.rows) << c.count << " " << c.first;
    // Ten thousand rows keep what the budget holds and no more.
    const std::uint64_t tile = 268 * 168 * 4;
    const Rows kept = thumbnail_rows(10000, 5000, 5012, tile, THUMBNAIL_BUDGET);
    // Holds while the budget covers at least the 12 rows in view and at most all 10000; outside
    // that range the view or the list's length decides the count.
    EXPECT_EQ(kept.size(), THUMBNAIL_BUDGET / tile);
    EXPECT_EQ(kept.front(), 5000u);
}

TEST(DayHeading, ByDaysBeforeToday) {
    const year_month_day today{2026y / 12 / 19};  // a Saturday
    struct Case {
        year_month_day date;
        const char* text;
    };
    // Weekday names reach back six days, to Sunday the 13th. Seven days back would be a Saturday
    // again, like today, so the date is shown. The year appears when it differs from today's, and
    // days to come are shown as dates too.
    for (const Case& c : {Case{2026y / 12 / 19, "Today"}, Case{2026y / 12 / 18, "Yesterday"},
                          Case{2026y / 12 / 15, "Tuesday"}, Case{2026y / 12 / 13, "Sunday"},
                          Case{2026y / 12 / 12, "Dec 12"}, Case{2026y / 3 / 5, "Mar 5"},
                          Case{2025y / 12 / 31, "Dec 31, 2025"}, Case{2026y / 12 / 25, "Dec 25"},
                          Case{2027y / 1 / 2, "Jan 2, 2027"}}) {
        EXPECT_EQ(day_heading(c.date, today), c.text);
    }
    // Across a year's end, yesterday is still "Yesterday".
    EXPECT_EQ(day_heading(2026y / 12 / 31, 2027y / 1 / 1), "Yesterday");
}

TEST_F(HistoryModelTest, DayGroupsAreRunsOfOneLocalDate) {
    // 23:30 and 00:30 local time on either side of midnight at +02:00.
    const SystemTime late = sys_days{2026y / 12 / 18} + 21h + 30min;
    const SystemTime early = sys_days{2026y / 12 / 18} + 22h + 30min;
    EXPECT_EQ(local_date(late), 2026y / 12 / 18);
    EXPECT_EQ(local_date(early), 2026y / 12 / 19);

    const year_month_day a{2026y / 12 / 19}, b{2026y / 12 / 18};
    // Row 3 has the same date as rows 0 and 1 but stays a group of its own, since grouping joins
    // neighbours and does not sort.
    const auto groups = day_groups({a, a, b, a});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(groups[1].date, b);
    EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{3}));
    EXPECT_TRUE(day_groups({}).empty());
}

TEST(TileStatus, FromTheLinkAndTheTimeLeft) {
    const SystemTime now = sys_days{2026y / 12 / 19} + 12h;
    // `left` counts from `now` and may be negative; without it the entry has no expiry.
    auto entry = [&](std::optional<std::string> link, std::optional<seconds> left, bool kept = false) {
        HistoryEntry e;
        e.link = std::move(link);
        if (left) e.expires = now + *left;
        e.kept = kept;
        return e;
    };
    const ThemedColour muted{0x71717A, 0xA1A1AA}, green{0x22C55E, 0x22C55E}, red{0xEB3349, 0xEB3349},
        amber{0xF59E0B, 0xF59E0B};
    struct Case {
        HistoryEntry e;
        const char* text;
        ThemedColour colour;
        bool works;
    };
    const std::string l = "https://v.example/x";
    // Kept wins over an expiry already past, and no link wins over any time left. Exactly 0
    // seconds left is expired. The day rows fit whole hours rounded up to days: 89999 s is 24 h,
    // so 1 day, and 90000 s is 25 h, so 2 days. Below 86400 s the text counts hours and turns
    // amber, never showing less than 1 h.
    for (const Case& c : {
             Case{entry(std::nullopt, seconds{900000}), "This computer", muted, false},
             Case{entry(l, std::nullopt, true), "Veltrane Cloud", green, true},
             Case{entry(l, seconds{-5}, true), "Veltrane Cloud", green, true},
             Case{entry(l, seconds{0}), "Link expired", red, false},
             Case{entry(l, seconds{-90000}), "Link expired", red, false},
             Case{entry(l, seconds{86400}), "Expires in 1 day", muted, true},
             Case{entry(l, seconds{89999}), "Expires in 1 day", muted, true},
             Case{entry(l, seconds{90000}), "Expires in 2 days", muted, true},
             Case{entry(l, seconds{259200}), "Expires in 3 days", muted, true},
             Case{entry(l, seconds{86399}), "Expires in 23 h", amber, true},
             Case{entry(l, seconds{120}), "Expires in 1 h", amber, true},
             Case{entry(l, std::nullopt), "Uploaded", green, true},
             Case{entry("", std::nullopt), "Uploaded", green, true},
         }) {
        const TileStatus s = tile_status(c.e, now);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.colour, c.colour) << c.text;
        EXPECT_EQ(s.works, c.works) << c.text;
    }
    // A fraction of a second left still counts as expired (cut towards zero).
    EXPECT_EQ(tile_status(entry(l, std::nullopt), now).local, false);
    // The helper takes whole seconds, so an expiry within a second is set by hand.
    HistoryEntry fraction = entry(l, std::nullopt);
    fraction.expires = now + milliseconds{999};
    EXPECT_EQ(tile_status(fraction, now).text, "Link expired");
}

TEST(DisplayLink, DropsOneSchemePrefix) {
    EXPECT_EQ(display_link("https://v.example/a"), "v.example/a");
    EXPECT_EQ(display_link("http://v.example/a"), "v.example/a");
    EXPECT_EQ(display_link("https://http://x"), "x");
    EXPECT_EQ(display_link("ftp://x"), "ftp://x");
    EXPECT_EQ(filter_tab_text("All", 12), "All  12");
}

}  // namespace
}  // namespace veltrane::viewer
