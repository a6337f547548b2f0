/*
 * Runs the number parsers and text joiners over tables of inputs. An empty optional in a table
 * means that the text must be refused, and a failing row prints its text in quotes so that blanks
 * show.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"

using veltrane::parse_u32_text;

TEST(ParseU32Text, AcceptsOneToSixHundredOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> want;
    };
    // Surrounding blanks are dropped, Unicode ones such as U+00A0 and U+3000 included, but blanks
    // inside are refused. 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32 bits
    // before the range check.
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

TEST(ParseDecimal, WholeNumbersWithinSixtyFourBits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    // The largest accepted value is 2^64 - 1; one more must be refused, not wrap to 0. Digits
    // outside ASCII don't count.
    const Case cases[] = {
        {"0", 0},          {" +42\t", 42},         {"18446744073709551615", 18446744073709551615ull},
        {"000123", 123},   {"18446744073709551616", {}}, {"99999999999999999999", {}},
        {"", {}},          {"+", {}},              {"-0", {}},
        {"1e3", {}},       {"٣", {}},              {"4 2", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(veltrane::parse_decimal(c.text), c.want) << '"' << c.text << '"';
}

TEST(JoinText, SeparatorOnlyBetweenParts) {
    using veltrane::join_text;
    EXPECT_EQ(join_text({}, ", "), "");
    EXPECT_EQ(join_text({"one"}, ", "), "one");
    // An empty part still gets its separators, hence two line feeds in a row.
    EXPECT_EQ(join_text({"a", "", "c"}, "\n"), "a\n\nc");
    EXPECT_EQ(veltrane::join_causes({"couldn't save", "disk full"}), "couldn't save: disk full");
}
