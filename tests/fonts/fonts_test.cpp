/*
 * Checks that the three embedded faces exceed 1000 bytes and begin with 00 01, as TrueType's
 * version number does.
 */
#include <gtest/gtest.h>

#include "fonts/fonts.h"

using namespace veltrane;

TEST(Fonts, EmbeddedFacesAreTrueType) {
    for (auto face : {FontFace::Regular, FontFace::Medium, FontFace::SemiBold}) {
        auto bytes = font_bytes(face);
        ASSERT_GT(bytes.size(), 1000u);
        EXPECT_EQ(bytes[0], 0x00);
        EXPECT_EQ(bytes[1], 0x01);
    }
}
