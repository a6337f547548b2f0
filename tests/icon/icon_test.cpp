#include <gtest/gtest.h>

#include "annotate/fixture.h"
#include "icon/icon.h"

namespace veltrane {
namespace {

using Px = std::array<int, 4>;
Px at(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

TEST(AppIconTest, KnownPixelsAtSeveralSizes) {
    const Px red{0xEB, 0x33, 0x49, 255}, dark{0x2A, 0x0A, 0x10, 255}, white{255, 255, 255, 255},
        pink{0xFF, 0xB3, 0xC0, 255};
    for (std::uint32_t size : {16u, 64u, 100u, 512u}) {
        auto icon = app_icon_rgba(size);
        ASSERT_TRUE(icon) << size;
        ASSERT_EQ(icon->width, size);
        ASSERT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
        const IconTransform t(size);
        auto grid = [&](double u, double v) { return at(*icon, std::uint32_t(t.x(u)), std::uint32_t(t.y(v))); };
        EXPECT_EQ(at(*icon, 0, 0), (Px{0, 0, 0, 0})) << size;  // outside the rounded corner
        if (size < 64) {
            EXPECT_LT(grid(35, 80)[0], 160) << size;  // the left eye, blended with its edge
            continue;
        }
        EXPECT_EQ(grid(35, 80), dark) << size;    // inside the left eye
        EXPECT_EQ(grid(55, 25), red) << size;     // between the viewfinder corners
        EXPECT_EQ(grid(55, 100), white) << size;  // the dome
        EXPECT_EQ(grid(14, 22), white) << size;   // the left viewfinder corner
        EXPECT_EQ(grid(90, 14), white) << size;   // the right viewfinder corner
        EXPECT_EQ(grid(40.8, 70.5), white) << size;  // the left eye's glint
        EXPECT_EQ(grid(87, 91), pink) << size;       // the right cheek
        EXPECT_EQ(grid(55, 91.8), dark) << size;     // the middle of the smile
        EXPECT_EQ(grid(55, 88), white) << size;      // above the smile
        // Inside the dome's oval but outside the rounded square: the clip leaves it transparent.
        EXPECT_EQ(grid(8, 104)[3], 0) << size;
    }
    auto icon64 = app_icon_rgba(64);
    EXPECT_EQ(at(*icon64, 32, 8), red);
    test::save_png(*icon64, std::filesystem::path(VELTRANE_BINARY_DIR) / "gallery" / "icon_64.png");
    test::save_png(*app_icon_rgba(512), std::filesystem::path(VELTRANE_BINARY_DIR) / "gallery" / "icon_512.png");
}

TEST(AppIconTest, EdgesAreStraightAlphaAndDrawingIsRepeatable) {
    auto a = app_icon_rgba(48), b = app_icon_rgba(48);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The anti-aliased corner of the red square keeps its colour at partial alpha.
    bool saw_partial = false;
    for (std::uint32_t x = 0; x < 48; ++x) {
        const Px p = at(*a, x, 3);
        if (p[3] == 0) {
            EXPECT_EQ(p, (Px{0, 0, 0, 0}));
        } else if (p[3] < 200) {
            saw_partial = true;
            // Premultiplied bytes hold about 255 / alpha of rounding once divided back.
            EXPECT_NEAR(p[0], 0xEB, 255.0 / p[3] + 1);
            EXPECT_NEAR(p[1], 0x33, 255.0 / p[3] + 1);
        }
    }
    EXPECT_TRUE(saw_partial);
}

TEST(AppIconTest, TheReadyMadeSizeIsTheDrawnIcon) {
    auto ready = app_icon_rgba(WINDOW_ICON_SIZE), drawn = draw_app_icon_rgba(WINDOW_ICON_SIZE);
    ASSERT_TRUE(ready && drawn);
    EXPECT_EQ(*ready, *drawn);
}

TEST(AppIconTest, RefusesSizesWithoutASurface) {
    for (std::uint32_t size : {0u, ICON_MAX_SIZE + 1, 0xFFFFFFFFu}) {
        auto icon = app_icon_rgba(size);
        ASSERT_FALSE(icon) << size;
        EXPECT_EQ(icon.error().message(), "icon size must be > 0");
    }
}

}  // namespace
}  // namespace veltrane
