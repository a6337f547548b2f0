#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "fixture/fixture_server.h"
#include "viewer/pin_model.h"
#include "viewer/thumbnail_model.h"

namespace veltrane::viewer {
namespace {

TEST(PinWheelResize, OneFrameIsKeptWithinItsFactorsAndTheCap) {
    // The cap is twice the monitor on each side, unless the GPU limit is lower.
    const SizeF cap = pin_size_cap({1920, 1080}, 16384);
    EXPECT_EQ(cap, (SizeF{3840, 2160}));
    struct Case {
        const char* name;
        SizeF current;
        float d;
        SizeF out;
    };
    // 54 up gives a factor of 1.135, so 800 becomes 908. The minimum works per side: 70 by 200 at
    // 0.8 would be 56 by 160, and only the width is raised to 60. The cap scales both sides: 3600
    // by 1800 would grow to 4500 by 2250, so it stops at 3840 by 1920.
    for (const Case& c : {
             Case{"a notch up", {800, 600}, 54, {908, 681}},
             Case{"400 up is only 1.25", {800, 600}, 400, {1000, 750}},
             Case{"-400 is only 0.8", {800, 600}, -400, {640, 480}},
             Case{"no side below 60", {70, 200}, -400, {60, 160}},
             Case{"no wheel", {800, 600}, 0, {800, 600}},
             Case{"growth stops at the cap, proportions kept", {3600, 1800}, 400, {3840, 1920}},
             Case{"at the cap nothing grows", {3840, 1920}, 400, {3840, 1920}},
             Case{"shrinking from the cap", {3840, 2160}, -400, {3072, 1728}},
         }) {
        const SizeF s = pin_wheel_resize(c.current, c.d, cap);
        EXPECT_NEAR(s.width, c.out.width, 0.01) << c.name;
        EXPECT_NEAR(s.height, c.out.height, 0.01) << c.name;
    }
    // Fast turns for a long time stay within the cap.
    SizeF s{400, 300};
    // The height reaches 2160 on the ninth turn; the rest show that rounding does not creep past
    // the cap.
    for (int i = 0; i < 1000; ++i) s = pin_wheel_resize(s, 400, cap);
    EXPECT_LE(s.width, cap.width);
    EXPECT_LE(s.height, cap.height);
    // A GPU that cannot draw more than 4096 pixels a side caps a 5K monitor's pin there.
    EXPECT_EQ(pin_size_cap({5120, 2880}, 4096), (SizeF{4096, 4096}));
}

TEST(PinCopied, ShowsFor1Point2Seconds) {
    EXPECT_TRUE(pin_copied_visible(10.0, 10.0));
    EXPECT_TRUE(pin_copied_visible(10.0, 11.19));
    EXPECT_FALSE(pin_copied_visible(10.0, 11.25));
    // A time before the copy does not count as visible.
    EXPECT_FALSE(pin_copied_visible(10.0, 9.0));
}

TEST(ThumbnailPicture, FitsTheAreaAboveTheButtons) {
    struct Case {
        float ww, wh;
        std::uint32_t w, h;
        float x, y, width, height;
    };
    for (const Case& c : {
             Case{256, 191, 1920, 1080, 8, 8, 240, 135},  // p = 135
             Case{256, 256, 500, 2000, 103, 8, 50, 200},  // p = 200 (cut from 960)
             Case{256, 116, 4000, 100, 8, 35, 240, 6},    // p = 60 (raised from 6)
             Case{256, 176, 100, 50, 8, 8, 240, 120},     // enlarged
         }) {
        const Rect r = thumbnail_picture_rect({c.ww, c.wh}, {c.w, c.h});
        EXPECT_NEAR(r.min.x, c.x, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(r.min.y, c.y, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(r.width(), c.width, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(r.height(), c.height, 1e-3) << c.w << "x" << c.h;
    }
}

TEST(ThumbnailIdle, ClosesAfterSixSecondsWithoutHover) {
    struct Case {
        double last_hover, now;
        bool expired;
    };
    // Exactly six seconds is still open, and a hover time later than now does not expire.
    for (const Case& c : {Case{0, 5.9, false}, Case{0, 6.0, false}, Case{0, 6.01, true}, Case{5, 11.0, false},
                          Case{5, 11.25, true}, Case{10, 3, false}}) {
        EXPECT_EQ(thumbnail_idle_expired(c.last_hover, c.now), c.expired) << c.last_hover << " " << c.now;
    }
}

TEST(ThumbnailLink, ReadAsTextWhenItsStampChanges) {
    testing::TempDir dir;
    const auto png = dir.path() / "shot.png";
    const auto url = dir.path() / "shot.url";
    LinkFile link(png);
    EXPECT_EQ(link.read(), std::nullopt);
    ASSERT_TRUE(replace_file(url, " https://v.example/q\n"));
    EXPECT_EQ(link.read(), " https://v.example/q\n");
    EXPECT_EQ(link.read(), " https://v.example/q\n");
    EXPECT_EQ(link.reads(), 1u);
    ASSERT_TRUE(replace_file(url, "\xff\xfe"));
    EXPECT_EQ(link.read(), std::nullopt);
    EXPECT_EQ(link.read(), std::nullopt);
    EXPECT_EQ(link.reads(), 2u);
    // More than a link can be: no link button, nothing read.
    std::filesystem::remove(url);
    {
        std::ofstream big(url, std::ios::binary);
        big.seekp(std::streamoff(LinkFile::kMaxLinkBytes));
        big << 'x';
    }
    EXPECT_EQ(link.read(), std::nullopt);
    EXPECT_EQ(link.reads(), 2u);
}

}  // namespace
}  // namespace veltrane::viewer
