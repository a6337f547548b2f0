/*
 * Runs a table of texts through parse_u32_text and compares the optional results, where an empty
 * optional means the text was refused.
 */
#include <gtest/gtest.h>

#include "base/text.h"

using veltrane::parse_u32_text;

TEST(ParseU32Text, AcceptsOneToSixHundredOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> want;
    };
    // 4294967297 is 2^32 + 1: a parser that wrapped to 32 bits would see 1 and accept it.
    const Case cases[] = {
        {" 12 ", 12},       {"600", 600},       {"007", 7},      {"+5", 5},
        {"\t1\n", 1},       {"\u00a030\u3000", 30},
        {"601", {}},        {"0", {}},          {"-1", {}},      {"+", {}},
        {"", {}},           {"   ", {}},        {"1.5", {}},     {"99999999999", {}},
        {"4294967297", {}}, {"++5", {}},        {"5s", {}},      {"1 2", {}},
        {"+ 5", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u32_text(c.text), c.want) << '"' << c.text << '"';
}
