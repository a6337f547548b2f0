/*
 * Checks the colour picker from text to screen: colours written and parsed as text, the list of
 * recent colours in memory and in its file, and the placement of the loupe. Packed 32-bit colours
 * link the first parts: pick_colour copies one as text, puts it at the front of app.recent_colours
 * and rewrites the file, which read_recent_colours turns back into the same list. The loupe tests
 * only compute a layout and draw nothing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "fixture/fixture_server.h"
#include "fixture/files.h"
#include "overlay/fixture.h"
#include "overlay/picker.h"

using veltrane::testing::file_text;

namespace veltrane {
namespace {

using test::make_app;

TEST(ColourText, HexAndRgbForms) {
    std::uint32_t c = pack_colour(30, 136, 229);
    EXPECT_EQ(colour_hex(c), "#1E88E5");
    EXPECT_EQ(colour_rgb(c), "rgb(30, 136, 229)");
    EXPECT_EQ(colour_rgb(pack_colour(0, 5, 255)), "rgb(0, 5, 255)");
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    // Three or four digits are doubled, so #abc reads as AA BB CC; a fourth digit or pair is the
    // alpha. The # is required, and five digits are refused.
    const Case cases[] = {
        {"#abc", pack_colour(0xAA, 0xBB, 0xCC)},       {"#1e88E5", c},
        {"#1E88E580", pack_colour(30, 136, 229, 0x80)}, {"#abcd", pack_colour(0xAA, 0xBB, 0xCC, 0xDD)},
        {"1E88E5", std::nullopt},                       {"#1E88E", std::nullopt},
        {"#GG0000", std::nullopt},                      {"", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(parse_hex_colour(k.text), k.expected) << k.text;
}

TEST(RecentColours, FileTextGivesUpToSixDistinctOpaqueColours) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint32_t> expected;
    };
    // The top byte isn't masked, so the argument must fit in 24 bits: 0xAABBCC gives AA, BB and
    // CC.
    auto hex = [](std::uint32_t rgb) { return pack_colour(rgb >> 16, (rgb >> 8) & 255, rgb & 255); };
    const Case cases[] = {
        {"empty", "", {}},
        {"junk skipped", "#abc\njunk\n#00FF00", {hex(0xAABBCC), hex(0x00FF00)}},
        {"CR LF and blanks", "  #112233 \r\n#445566\r\n", {hex(0x112233), hex(0x445566)}},
        {"the first six of eight",
         "#000001\n#000002\n#000003\n#000004\n#000005\n#000006\n#000007\n#000008",
         {hex(1), hex(2), hex(3), hex(4), hex(5), hex(6)}},
        {"second line not a colour", "#000001\nnope\n#000003\n#000004",
         {hex(1), hex(3), hex(4)}},
        // Written back as #RRGGBB these would be two equal lines: the colour is kept once.
        {"same colour with another alpha or spelling", "#AABBCC\n#aabbcc80\n#abc\n#010203",
         {hex(0xAABBCC), hex(0x010203)}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_recent_colours(c.text), c.expected) << c.name;
}

TEST(PickColour, CopiesRemembersAndRewritesTheFile) {
    testing::TempDir dir;
    // The folder "sub" doesn't exist yet, so the first pick has to create it.
    const auto file = dir.path() / "sub" / "colours.txt";
    test::Recorder rec;
    auto app_owner = make_app(200, 100, &rec);
    auto& app = *app_owner;
    const std::uint32_t blue = pack_colour(30, 136, 229);

    pick_colour(app, blue, file);
    pick_colour(app, pack_colour(1, 2, 3), file);
    pick_colour(app, blue, file);
    // Picking blue again moves it to the front instead of listing it twice.
    EXPECT_EQ(app.recent_colours, (std::vector<std::uint32_t>{blue, pack_colour(1, 2, 3)}));
    EXPECT_EQ(file_text(file), "#1E88E5\n#010203");
    ASSERT_TRUE(app.picker_toast);
    EXPECT_EQ(app.picker_toast->text, "#1E88E5");

    app.colour_as_rgb = true;
    // Six greys push out both earlier colours. The copied text follows colour_as_rgb, while the
    // file keeps its #RRGGBB form, newest first: 15 is 0F.
    for (std::uint8_t i = 10; i < 16; ++i) pick_colour(app, pack_colour(i, i, i), file);
    EXPECT_EQ(rec.texts.back(), "rgb(15, 15, 15)");
    EXPECT_EQ(app.recent_colours.size(), RECENT_COLOURS_MAX);
    EXPECT_EQ(file_text(file), "#0F0F0F\n#0E0E0E\n#0D0D0D\n#0C0C0C\n#0B0B0B\n#0A0A0A");
    EXPECT_EQ(read_recent_colours(file), app.recent_colours);
    EXPECT_TRUE(read_recent_colours(dir.path() / "missing.txt").empty());

    // A pipe, a device or a folder in the file's place: the pick still copies, nothing waits.
    for (const char* kind : testing::HOSTILE_FILE_KINDS) {
        testing::plant_hostile_file(file, kind);
        // Opening a pipe can block until the other end is opened, hence the time limit.
        EXPECT_TRUE(testing::finishes_within(std::chrono::seconds(5), [&] { pick_colour(app, blue, file); })) << kind;
        EXPECT_TRUE(read_recent_colours(file).empty()) << kind;
        // The list in memory still takes the colour when the file can't hold it.
        EXPECT_EQ(app.recent_colours.front(), blue);
    }
}

TEST(Loupe, PlacementAndColumns) {
    auto app_owner = make_app(1000, 600);
    auto& app = *app_owner;
    LoupeTexts texts{40, 50};
    // content = 40 + 12 + 10 + 8 + 50 + 14 + 10 = 144 -> 90 columns, made odd: 91.
    auto l = loupe_layout(app, {100, 100}, false, texts);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->columns, 91);
    EXPECT_FLOAT_EQ(l->width, 91 * 1.6f);
    // An odd count has a middle column for the pointer's pixel: 91 / 2 = 45 columns lie on each
    // side, here 55 to 145.
    EXPECT_EQ(l->first_column(), 100 - 45);
    EXPECT_EQ(l->first_row(), 100 - 37);
    EXPECT_FLOAT_EQ(l->x0, 122);
    EXPECT_FLOAT_EQ(l->y0, 122);

    // Narrow texts never make it narrower than 120 points: 75 columns.
    EXPECT_EQ(loupe_layout(app, {100, 100}, false, {1, 1})->columns, 75);
    // Near the right edge it flips left, near the bottom it flips up (expanded strip 50).
    auto r = loupe_layout(app, {950, 550}, true, texts);
    ASSERT_TRUE(r);
    // Even at 120 points wide, 950 + 22 + 120 = 1092 would pass the right edge at 1000. Below, 550
    // + 22 + 120 + 50 = 742 would pass 600, so y0 becomes 358.
    EXPECT_FLOAT_EQ(r->x0, 950 - 22 - r->width);
    EXPECT_FLOAT_EQ(r->y0, 550 - 22 - 120 - 50);
    for (float w : {0.f, 7.f, 33.f, 80.f}) EXPECT_EQ(loupe_layout(app, {10, 10}, true, {w, w})->columns % 2, 1);
    // Off the image: no loupe.
    EXPECT_FALSE(loupe_layout(app, {1000, 10}, false, texts));
}

}  // namespace
}  // namespace veltrane
