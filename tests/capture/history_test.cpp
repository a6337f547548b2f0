/*
 * Checks the capture history and the saved screenshots on real files in a temporary home folder. A
 * history entry is a PNG whose name comes from its capture time, with optional side files of the
 * same stem: .url holds the link and .expires holds its end or "never". The tests write entries,
 * read them back and look at the folder afterwards for what was pruned, replaced or left behind.
 * The fixture sets HOME and the time zone before each test, since the folders and the local times
 * in names and texts depend on them.
 */
#include "capture/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "capture/screenshot.h"
#include "image/codec.h"
#include "fixture/files.h"

using veltrane::testing::file_text;

namespace veltrane {
namespace {

using namespace std::chrono;

// Replaces what the file held. The folder must exist already, as a stream doesn't create one. The
// default content is no real PNG, which is enough for tests that go by names alone.
void put(const fs::path& p, std::string_view text = "x") {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// A temporary HOME, and a fixed time zone (+02:00, no daylight saving).
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs at the same time apart; the folder is cleared first in case an
        // ended run with the same name left files.
        home = fs::temp_directory_path() / fmt::format("veltrane-history-{}-{}", getpid(), ::testing::UnitTest::GetInstance()->random_seed());
        fs::remove_all(home);
        fs::create_directories(home);
        if (const char* h = getenv("HOME")) old_home = h;
        setenv("HOME", home.c_str(), 1);
        // POSIX zone strings count westward, so -2 means two hours ahead of UTC. tzset makes the C
        // library take up the change.
        setenv("TZ", "VLT-2", 1);
        tzset();
    }
    // Runs even when a failed ASSERT ended the test early, so the folder and the changed
    // environment don't reach the next test.
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("TZ");
        tzset();
        fs::remove_all(home);
    }
    // Tries a 1 x 1 image, so that tests needing real PNG bytes are skipped, not failed, where
    // encoding doesn't work.
    static bool codec_ready() { return encode_png(Image(1, 1)).has_value(); }

    fs::path home;
    std::string old_home;
};

TEST_F(HistoryTest, FolderIsInApplicationSupport) {
    EXPECT_EQ(history_dir(), home / "Library" / "Application Support" / "Veltrane" / "history");
    // Asking for the path must not create the folder.
    EXPECT_FALSE(fs::exists(history_dir()));
}

TEST_F(HistoryTest, PruningKeepsTheNewestHundredWithTheirSideFiles) {
    fs::path dir = history_dir();
    fs::create_directories(dir);
    // The padded counter makes name order the same as age: 000 is the oldest of the 101 and the
    // one that has to go.
    for (int i = 0; i < 101; ++i) put(dir / fmt::format("20260101-000000-{:03d}.png", i));
    // Side files for one entry that is pruned and one that stays show that they go with their PNG
    // and not otherwise.
    for (int i : {0, 1}) {
        put(dir / fmt::format("20260101-000000-{:03d}.url", i), "https://example.com/a");
        put(dir / fmt::format("20260101-000000-{:03d}.expires", i), "never");
    }
    put(dir / "notes.txt");
    // The upper-case extension keeps this file out of the count. Were it an entry, its name would
    // sort before all others and it would be removed first.
    put(dir / "00000000-000000-000.PNG");

    prune_history(dir);
    auto left = history_png_entries(dir);
    EXPECT_EQ(left.size(), 100u);
    EXPECT_FALSE(fs::exists(dir / "20260101-000000-000.png"));
    EXPECT_FALSE(fs::exists(dir / "20260101-000000-000.url"));
    EXPECT_FALSE(fs::exists(dir / "20260101-000000-000.expires"));
    EXPECT_TRUE(fs::exists(dir / "20260101-000000-001.url"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "00000000-000000-000.PNG"));

    prune_history(dir);  // exactly 100: nothing to do
    EXPECT_EQ(history_png_entries(dir).size(), 100u);
    prune_history(home / "missing");  // no folder: silent
    EXPECT_TRUE(history_png_entries(home / "missing").empty());
}

TEST_F(HistoryTest, SortPathsIsBytewiseByComponent) {
    std::vector<fs::path> p{"/h/b.png", "/h/B.png", "/h/a/z.png", "/h/a.png", "/h/a-b.png"};
    sort_paths(p);
    // Upper case comes before lower case by byte value. Folder a precedes a-b.png because whole
    // components are compared and "a" is the shorter prefix; as plain strings, '-' and '.' sort
    // before '/', which would put a/z.png after both a-b.png and a.png.
    EXPECT_EQ(p, (std::vector<fs::path>{"/h/B.png", "/h/a/z.png", "/h/a-b.png", "/h/a.png", "/h/b.png"}));
}

TEST_F(HistoryTest, RemoveDeletesSideFilesAndIgnoresMissingOnes) {
    fs::path dir = home / "h";
    fs::create_directories(dir);
    put(dir / "a.png");
    put(dir / "a.url");
    put(dir / "a.expires");
    put(dir / "b.png");
    history_remove(dir / "a.png");
    history_remove(dir / "b.png");
    // Removing an entry that doesn't exist has to pass without an exception, as does b.png, which
    // has no side files.
    history_remove(dir / "never-there.png");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(HistoryTest, ExpiryReader) {
    struct Case {
        const char* text;
        LinkExpiry want;
    };
    const SystemTime t = sys_days{2025y / 5 / 4} + 12h + 3min + 22s + 123456us;
    // The first field says the link never ends, the second holds its end. Text that can't be read,
    // such as 30 February or a capitalised "Never", sets neither. Both date forms name the same
    // moment: 14:03:22 at +02:00 is 12:03:22 UTC.
    const Case cases[] = {
        {"never", {true, {}}},
        {"  never\n", {true, {}}},
        {"Never", {false, {}}},
        {"never!", {false, {}}},
        {"", {false, {}}},
        {"tomorrow", {false, {}}},
        {"2025-05-04T14:03:22.123456+02:00", {false, t}},
        {" 2025-05-04 12:03:22.123456Z\r\n", {false, t}},
        {"2025-02-30T00:00:00Z", {false, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_link_expiry(c.text), c.want) << '"' << c.text << '"';
}

TEST_F(HistoryTest, ExpiryWriterUsesLocalOffsetAndTheShortestExactFraction) {
    const SystemTime base = sys_days{2025y / 5 / 4} + 12h + 3min + 22s;
    struct Case {
        SystemTime t;
        const char* want;
    };
    // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing, so 120 ms is written
    // .120 and not .12. Half a second before 1970 must round down to second 59 with .500 left
    // over; rounding towards zero would give a negative fraction.
    const Case cases[] = {
        {base, "2025-05-04T14:03:22+02:00"},
        {base + 120ms, "2025-05-04T14:03:22.120+02:00"},
        {base + 123456us, "2025-05-04T14:03:22.123456+02:00"},
        {base + 123456789ns, "2025-05-04T14:03:22.123456789+02:00"},
        {SystemTime{} - 500ms, "1970-01-01T01:59:59.500+02:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_link_expiry(c.t), c.want);
        // Reading the text back must give the exact time, down to the nanosecond.
        EXPECT_EQ(parse_link_expiry(format_link_expiry(c.t)).expires, c.t);
    }
}

// A viewer that opened the side files keeps reading the old link whole while a new one is written:
// the files are replaced, never truncated in place, and nothing is left beside them.
TEST_F(HistoryTest, SideFilesAreReplacedWhole) {
    fs::path dir = home / "h";
    fs::create_directories(dir);
    put(dir / "a.png");
    write_history_link(dir / "a.png", "https://example.com/old", std::nullopt);
    // Opened before the second write: a file replaced by name stays readable through the open
    // stream, while one truncated in place would lose the old text.
    std::ifstream reader(dir / "a.url", std::ios::binary);
    // Midnight UTC, hence 02:00 in the expected local time. The earlier "never" must be replaced
    // as well.
    write_history_link(dir / "a.png", "https://example.com/new", sys_days{2026y / 12 / 19});
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()),
              "https://example.com/old");
    EXPECT_EQ(file_text(dir / "a.url"), "https://example.com/new");
    EXPECT_EQ(file_text(dir / "a.expires"), "2026-12-19T02:00:00+02:00");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.expires", "a.png", "a.url"}));
}

TEST_F(HistoryTest, SideFilesWrittenAndReadBack) {
    fs::path dir = home / "h";
    fs::create_directories(dir);
    const SystemTime now = sys_days{2026y / 12 / 19} + 9h + 1ms;
    put(dir / "quick.png");
    // 09:00:00.001 UTC plus 72 hours is 22 December, 11:00:00.001 local time.
    write_history_link(dir / "quick.png", "https://example.com/q", now + 72h);
    EXPECT_EQ(file_text(dir / "quick.url"), "https://example.com/q");
    EXPECT_EQ(file_text(dir / "quick.expires"), "2026-12-22T11:00:00.001+02:00");
    auto q = read_history_entry(dir / "quick.png");
    EXPECT_EQ(q.link, "https://example.com/q");
    EXPECT_EQ(q.expires, now + 72h);
    EXPECT_FALSE(q.kept);

    put(dir / "kept.png");
    // No expiry means the link is kept for good, which reads back as kept with no end time.
    write_history_link(dir / "kept.png", "https://example.com/k", std::nullopt);
    auto k = read_history_entry(dir / "kept.png");
    EXPECT_TRUE(k.kept);
    EXPECT_EQ(k.expires, std::nullopt);

    put(dir / "local.png");
    // An unreadable expiry without a link must look like an entry that was never uploaded, not
    // like a kept one.
    put(dir / "local.expires", "soon");
    auto l = read_history_entry(dir / "local.png");
    EXPECT_EQ(l.link, std::nullopt);
    EXPECT_FALSE(l.kept);
    EXPECT_EQ(l.expires, std::nullopt);

    put(dir / "odd.png");
    // Bytes that aren't valid UTF-8 count as no link at all, while a file of blanks gives a link
    // that is present but empty.
    put(dir / "odd.url", "\xff\xfe");
    put(dir / "blank.png");
    put(dir / "blank.url", " \n");
    EXPECT_EQ(read_history_entry(dir / "odd.png").link, std::nullopt);
    EXPECT_EQ(read_history_entry(dir / "blank.png").link, "");

    // The capture time is the PNG's modification time; without a PNG it is now.
    fs::last_write_time(dir / "kept.png", fs::file_time_type::clock::now() - 1h);
    // k was read before the file time was set back, so it still holds the time of writing; only
    // the new read below sees the hour.
    EXPECT_NEAR(duration_cast<seconds>(system_clock::now() - k.captured).count(), 0, 5);
    EXPECT_NEAR(duration_cast<seconds>(system_clock::now() - read_history_entry(dir / "kept.png").captured).count(),
                3600, 5);
    EXPECT_NEAR(duration_cast<seconds>(system_clock::now() - read_history_entry(dir / "gone.png").captured).count(),
                0, 5);
}

TEST_F(HistoryTest, AddNamesByMillisecondAndPrunes) {
    if (!codec_ready()) GTEST_SKIP() << "the PNG encoder is not built in";
    fs::path dir = history_dir();
    fs::create_directories(dir);
    // The folder starts exactly full, so the added capture makes 101 and pushes out the oldest.
    for (int i = 0; i < 100; ++i) put(dir / fmt::format("20000101-000000-{:03d}.png", i));
    const SystemTime t = sys_days{2026y / 12 / 19} + 9h + 5min + 7s + 42ms;
    auto p = history_add(Image(2, 2), t);
    ASSERT_TRUE(p) << p.error().full();
    // 09:05:07.042 UTC in local time, with the milliseconds as the last part.
    EXPECT_EQ(*p, dir / "20261219-110507-042.png");
    EXPECT_EQ(history_png_entries(dir).size(), 100u);
    EXPECT_FALSE(fs::exists(dir / "20000101-000000-000.png"));
    // A second capture in the same millisecond replaces the first.
    auto again = history_add(Image(3, 3), t);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *p);
    // The width tells the two captures apart: 3 means the second one's bytes are under the shared
    // name.
    EXPECT_EQ(read_image_file(*p)->width, 3u);
}

TEST_F(HistoryTest, ClockNamedFilesNeverReplaceEachOther) {
    fs::path dir = home / "shots";
    fs::create_directories(dir);
    // The same stem three times: the first taken name leads to -2, and the third call has to go
    // past that one too.
    auto a = create_new_file(dir, "Screenshot_2026-12-19_11-05-07", ".png", "first");
    auto b = create_new_file(dir, "Screenshot_2026-12-19_11-05-07", ".png", "second");
    auto c = create_new_file(dir, "Screenshot_2026-12-19_11-05-07", ".png", "third");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->filename(), "Screenshot_2026-12-19_11-05-07.png");
    EXPECT_EQ(b->filename(), "Screenshot_2026-12-19_11-05-07-2.png");
    EXPECT_EQ(c->filename(), "Screenshot_2026-12-19_11-05-07-3.png");
    EXPECT_EQ(file_text(*a), "first");
    EXPECT_EQ(file_text(*b), "second");

    // A missing parent folder is an error; create_new_file doesn't make it.
    auto missing = create_new_file(home / "no" / "such", "x", ".png", "y");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full().find("couldn't create"), std::string::npos);
}

TEST_F(HistoryTest, SaveScreenshotCopyIntoTheDefaultFolder) {
    if (!codec_ready()) GTEST_SKIP() << "the PNG encoder is not built in";
    const SystemTime t = sys_days{2026y / 12 / 19} + 9h + 5min + 7s;
    auto a = save_screenshot_copy(Image(4, 4), t);
    // 300 ms later is still the same second, and these names stop at seconds, so the copy gets -2.
    // Unlike the history, a clash here must not replace the earlier picture.
    auto b = save_screenshot_copy(Image(5, 5), t + 300ms);
    ASSERT_TRUE(a) << a.error().full();
    ASSERT_TRUE(b) << b.error().full();
    EXPECT_EQ(a->parent_path(), home / "Pictures" / "Veltrane");
    EXPECT_EQ(a->filename(), "Screenshot_2026-12-19_11-05-07.png");
    EXPECT_EQ(b->filename(), "Screenshot_2026-12-19_11-05-07-2.png");
    EXPECT_EQ(read_image_file(*a)->width, 4u);
    EXPECT_EQ(read_image_file(*b)->width, 5u);
}

TEST_F(HistoryTest, FolderThatCannotBeCreatedFailsAddAndSave) {
    if (!codec_ready()) GTEST_SKIP() << "the PNG encoder is not built in";
    // A plain file where the folders should be.
    fs::create_directories(history_dir().parent_path());
    put(history_dir());
    put(home / "Pictures");
    auto h = history_add(Image(2, 2));
    auto s = save_screenshot_copy(Image(2, 2));
    // Both failures must name the step in their message and carry the system's error in the full
    // text.
    for (const auto* r : {&h, &s}) {
        ASSERT_FALSE(*r);
        EXPECT_TRUE(r->error().message().starts_with("couldn't create ")) << r->error().full();
        EXPECT_NE(r->error().full().find("(os error"), std::string::npos) << r->error().full();
    }
}

}  // namespace
}  // namespace veltrane
