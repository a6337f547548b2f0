/*
 * Checks the reading of text and QR codes from pictures that the image fixture draws on the spot.
 * The steps before recognition come first, each alone: the dark test, inverting and enlarging, and
 * the grey copy. Then whole readings are compared with the exact strings that were drawn, so a
 * change to the fixture's font, sizes or wording changes what the engine has to read. The last
 * tests bound the memory a large picture may take and read from two threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture/peak_memory.h"
#include "textread/image_fixture.h"
#include "textread/textread.h"
#include "textread/textread_internal.h"

namespace veltrane {
namespace {

using testing::draw_lines;
using testing::draw_qr;
using testing::QrPayload;
using testing::Rgb;
using testing::solid_image;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

TEST(DarkImage, SampledMeanLumaDecides) {
    struct Case {
        const char* name;
        Image image;
        bool dark;
    };
    // Every 7th pixel black, the rest white: only the sampled pixels count.
    Image striped = solid_image(70, 1, kWhite);
    // Ten of the 70 pixels turn black. The mean over the whole picture would still be about 218,
    // so only sampling can call it dark.
    for (std::uint32_t x = 0; x < 70; x += 7) striped.pixel(x, 0)[0] = striped.pixel(x, 0)[1] = striped.pixel(x, 0)[2] = 0;
    // The complement: sampled pixels white, every other one black.
    Image unsampled_dark = solid_image(70, 1, kBlack);
    // Here the whole picture's mean is about 36, yet the samples are all 255.
    for (std::uint32_t x = 0; x < 70; x += 7) unsampled_dark.pixel(x, 0)[0] = unsampled_dark.pixel(x, 0)[1] = unsampled_dark.pixel(x, 0)[2] = 255;
    // The luma is (3r + 6g + b) / 10 and a mean below 110 is dark, so the greys 109 and 110 sit on
    // both sides of the limit. A picture without pixels has no mean and counts as not dark.
    const Case cases[] = {
        {"white", solid_image(10, 10, kWhite), false},
        {"black", solid_image(10, 10, kBlack), true},
        {"grey 109", solid_image(10, 10, {109, 109, 109}), true},
        {"grey 110", solid_image(10, 10, {110, 110, 110}), false},
        // (3*0 + 6*0 + 255) / 10 = 25: blue reads dark.
        {"blue", solid_image(10, 10, {0, 0, 255}), true},
        {"sampled pixels black", striped, true},
        {"sampled pixels white", unsampled_dark, false},
        {"no pixels", Image(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dark_image(c.image), c.dark) << c.name;
}

TEST(PrepareForRecognition, InvertsDarkAndEnlargesSmall) {
    // Its luma is (3 * 20 + 6 * 40 + 60) / 10 = 36, so each colour is turned into 255 minus
    // itself: 235, 215, 195.
    Image dark = solid_image(1400, 300, {20, 40, 60});
    dark.pixel(0, 0)[3] = 7;
    const Image ready = prepare_for_recognition(dark);
    ASSERT_EQ(ready.width, 1400u);  // 1400 is not below the limit
    ASSERT_EQ(ready.height, 300u);
    EXPECT_EQ(ready.pixel(5, 5)[0], 235);
    EXPECT_EQ(ready.pixel(5, 5)[1], 215);
    EXPECT_EQ(ready.pixel(5, 5)[2], 195);
    EXPECT_EQ(ready.pixel(0, 0)[3], 7);  // alpha stays
    EXPECT_EQ(dark.pixel(5, 5)[0], 20);  // the input is untouched

    const Image small = prepare_for_recognition(solid_image(1399, 20, kWhite));
    EXPECT_EQ(small.width, 2798u);
    EXPECT_EQ(small.height, 40u);
    // A height of 1400 is enough to prevent enlarging, however narrow the picture: it takes both
    // sides below the limit.
    const Image tall = prepare_for_recognition(solid_image(20, 1400, kWhite));
    EXPECT_EQ(tall.width, 20u);

    // The grey picture recognition reads, on both sides of the enlarging limit: dark is inverted.
    for (const std::uint32_t w : {1399u, 1400u}) {
        std::uint32_t gw = 0, gh = 0;
        const auto grey = recognition_grey(solid_image(w, 10, {20, 40, 60}), gw, gh);
        EXPECT_EQ(gw, w < 1400 ? 2 * w : w);
        // One byte per pixel without row padding. The check must stop the test, as the next line
        // reads from the middle of the buffer.
        ASSERT_EQ(grey.size(), std::size_t(gw) * gh) << w;
        // Grey is taken from the inverted colours: (705 + 1290 + 195) / 10 = 219.
        EXPECT_EQ(grey[grey.size() / 2], (3 * 235 + 6 * 215 + 195) / 10) << w;
    }

}

TEST(ReadQrCodes, PayloadsInDetectorOrderSkippingNonUtf8) {
    Image img = solid_image(900, 300, kWhite);
    draw_qr(img, 10, 10, "https://example.com/one", 6);
    draw_qr(img, 310, 10, "café 日本", 6);
    // Drawn as Latin-1, the é is the single byte E9 followed by a space, which is not valid UTF-8.
    // This third code is therefore left out, and two remain.
    draw_qr(img, 610, 10, "caf\u00e9 latin", 6, QrPayload::Latin1);
    const auto codes = read_qr_codes(img);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], "https://example.com/one");
    EXPECT_EQ(codes[1], "café 日本");
}

// Finding nothing is an empty list, not an error, even for a picture without pixels.
TEST(ReadQrCodes, NothingToFind) {
    EXPECT_TRUE(read_qr_codes(solid_image(200, 200, kWhite)).empty());
    EXPECT_TRUE(read_qr_codes(Image()).empty());
}

TEST(RecognizeText, LinesJoinedByOneLineFeed) {
    Image img = solid_image(1000, 200, kWhite);
    // At 28 pixels the baselines lie at 68 and 110. The picture is narrower than 1400, so it is
    // doubled before it is read.
    draw_lines(img, 30, 40, {"The quick brown fox", "jumps over the lazy dog"}, 28, kBlack);
    auto text = recognize_text(img);
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, "The quick brown fox\njumps over the lazy dog");
}

TEST(RecognizeText, SmallUiTextKeepsItsFullStops) {
    // 1400 wide: not enlarged, so the engine sees 14-pixel type as it is.
    const auto& lines = testing::ui_paragraph();
    // The light grey background has a luma of 246, so nothing is inverted either. The five
    // baselines run from 34 to 118, well inside the height of 200.
    Image img = solid_image(1400, 200, {246, 246, 247});
    draw_lines(img, 20, 20, lines, 14, {24, 24, 27});
    auto text = recognize_text(img);
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, testing::join_lines(lines));
}

TEST(RecognizeText, WhiteOnDarkIsInvertedFirst) {
    // The background's luma is 24, below the limit of 110; at 900 wide the picture is also
    // enlarged.
    Image img = solid_image(900, 120, {24, 24, 27});
    draw_lines(img, 30, 30, {"Terminal output reads fine"}, 28, {230, 230, 230});
    auto text = recognize_text(img);
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, "Terminal output reads fine");
}

TEST(RecognizeText, QrModulesAreNoText) {
    Image img = solid_image(1200, 420, kWhite);
    draw_qr(img, 10, 10, "https://example.com/a", 5);
    draw_qr(img, 300, 10, "zweiter Code ü", 5);
    // This payload isn't valid UTF-8, so read_qr_codes would not return it. Its modules must be
    // kept out of the text all the same, which would fail if only codes with a usable payload were
    // masked.
    draw_qr(img, 590, 10, "caf\u00e9", 5, QrPayload::Latin1);
    draw_lines(img, 20, 300, {"Scan the codes above", "or read this line"}, 30, kBlack);
    auto text = recognize_text(img);
    ASSERT_TRUE(text) << text.error().full();
    EXPECT_EQ(*text, "Scan the codes above\nor read this line");
}

// The two cases must stay apart for callers: a blank picture is a successful reading with empty
// text, while one without pixels is an error.
TEST(RecognizeText, BlankAndEmptyImages) {
    auto blank = recognize_text(solid_image(300, 200, kWhite));
    ASSERT_TRUE(blank) << blank.error().full();
    EXPECT_EQ(*blank, "");
    auto none = recognize_text(Image());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "couldn't read the image");
}

// Reading a large picture works on one grey copy, not on a colour copy of it.
TEST(RecognizeText, LargePictureNeedsLittleMoreThanItself) {
    if (!testing::PEAKS_ARE_MEANINGFUL) GTEST_SKIP() << "peaks mean nothing under the sanitizer";
    // The picture takes 4096 * 4096 * 4 bytes = 64 MB and a grey copy 16 MB. Being above 1400 it
    // isn't enlarged, so a rise of 64 MB or more means that something as large as a second colour
    // copy was made.
    constexpr std::uint32_t SIDE = 4096;
    const std::uint64_t rgba = std::uint64_t(SIDE) * SIDE * 4;
    // Declared outside both steps, because the first fills it and the second reads it.
    Image img;
    auto grew = testing::peak_growth(
        [&] {
            (void)recognize_text(solid_image(64, 64, kWhite));  // the engine and its model, loaded once
            img = solid_image(SIDE, SIDE, kBlack);               // dark: read inverted
        },
        [&] {
            (void)read_qr_codes(img);
            // A failed reading must not pass as a small peak, so it ends the process at once.
            if (!recognize_text(img)) ::_exit(1);
        });
    ASSERT_TRUE(grew);
    EXPECT_LT(*grew, rgba) << "the picture is " << rgba / 1048576 << " MB, the peak rose by " << *grew / 1048576 << " MB";
}

TEST(RecognizeText, EachThreadHasItsOwnRecogniser) {
    // Drawn before the threads start, since the fixture's font face is shared; afterwards both
    // only read the picture.
    Image img = solid_image(800, 100, kWhite);
    draw_lines(img, 30, 30, {"Parallel workers"}, 28, kBlack);
    // Each thread writes its own element and the main one reads them after the joins, so no lock
    // is needed. An error shows up as "failed" in the comparison.
    std::string results[2];
    std::thread a([&] { results[0] = recognize_text(img).value_or("failed"); });
    std::thread b([&] { results[1] = recognize_text(img).value_or("failed"); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], "Parallel workers");
    EXPECT_EQ(results[1], "Parallel workers");
}

}  // namespace
}  // namespace veltrane
