/*
 * Pins down how the base helpers behave at their edges: error texts and their byte form, text
 * trimming and UTF-8, saturating number conversions, times, home paths and screen rectangles. Many
 * checks run a table of inputs through one loop, with a trace or streamed value naming the row
 * that failed. The error test goes both ways, turning an Error into bytes and back, then feeding
 * damaged bytes to the same reader. The time and path tests set TZ and HOME, which belong to the
 * whole process, before calling the functions whose results depend on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/error.h"
#include "base/geometry.h"
#include "base/numeric.h"
#include "base/paths.h"
#include "base/plugin.h"
#include "base/wire.h"
#include "base/text.h"
#include "base/timefmt.h"

using namespace veltrane;

// caused_by appends to the error it is called on and can be chained. context returns an error
// whose message comes first, with the old message and its causes following in order.
TEST(Error, JoinsMessageAndCausesWithColons) {
    Error e("couldn't read /x/config.toml");
    e.caused_by("TOML parse error").caused_by("line 2");
    EXPECT_EQ(e.full(), "couldn't read /x/config.toml: TOML parse error: line 2");
    Error outer = e.context("settings unavailable");
    EXPECT_EQ(outer.full(), "settings unavailable: couldn't read /x/config.toml: TOML parse error: line 2");
    EXPECT_EQ(Error("alone").full(), "alone");
}

// An error crosses to and from a module as bytes: message and causes come back as they were,
// also empty ones and bytes of every value; bytes that are missing or cut short never read as
// another error.
TEST(Error, CrossesAModuleAsBytes) {
    // The explicit length of 9 keeps the zero byte inside the text and also takes in the literal's
    // terminator, so a reader that stopped at a zero would fail here. The 70000-byte cause is
    // longer than a 16-bit length could express.
    const Error errors[] = {
        Error("alone"),
        Error("couldn't unpack the update").caused_by("couldn't read x.zip").caused_by("Truncated input"),
        Error("").caused_by("").caused_by("after an empty one"),
        Error(std::string("nul\0and\xff", 9)).caused_by(std::string(70000, 'c')),
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.full());
        EXPECT_EQ(plugin_error(plugin_error_bytes(e)), e);
        PluginBytes bytes = plugin_error_bytes(e);
        // The cuts leave nothing, one byte less than the leading 8-byte number, and everything but
        // the last byte.
        for (std::size_t cut : {std::size_t(0), std::size_t(7), bytes.size - 1}) {
            EXPECT_EQ(plugin_error(plugin_bytes(std::string_view(bytes.data, cut))).full(),
                      "a module's error couldn't be read");
        }
        std::free(bytes.data);
    }
    EXPECT_EQ(plugin_error(plugin_bytes(std::string(64, '\xff'))).full(), "a module's error couldn't be read");
    // A text that claims 2^64 - 1 bytes, and a whole error with a byte after it.
    const std::string endless = wire::encoded([](wire::Writer& w) {
        // One text is announced, then its length. Sixteen bytes are consumed by then, and 16 +
        // (2^64 - 1) wraps to 15, so a bounds check that adds the length to the position would let
        // it pass.
        w.u64(1);
        w.u64(~std::uint64_t(0));
        w.bytes("x", 1);
    });
    EXPECT_EQ(plugin_error(plugin_bytes(endless)).full(), "a module's error couldn't be read");
    PluginBytes alone = plugin_error_bytes(Error("alone"));
    EXPECT_EQ(plugin_error(plugin_bytes(std::string(alone.data, alone.size) + "x")).full(),
              "a module's error couldn't be read");
    std::free(alone.data);
    // A null pointer has its own meaning, unlike the present but empty buffer above, which counts
    // as unreadable.
    EXPECT_EQ(plugin_error({nullptr, 0}).full(), "out of memory");

    // The module's side of a Status, and what it throws.
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. Those that only
        // throw need the written return type, as theirs would otherwise be deduced as void.
        Status (*call)();
        const char* full;  // nullptr: a success
    } cases[] = {
        {"success", [] { return Status{}; }, nullptr},
        {"failure", [] { return Status(fail(Error("bad").caused_by("why"))); }, "bad: why"},
        {"bad_alloc", []() -> Status { throw std::bad_alloc(); }, "out of memory"},
        {"exception", []() -> Status { throw std::runtime_error("thrown"); }, "thrown"},
        {"other", []() -> Status { throw 1; }, "an unexpected failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginBytes error{nullptr, 0};
        const int failed = plugin_status_answer(&error, c.call);
        const Status status = plugin_status(failed, error);
        // This has to stop the test on a mismatch: the comparison below may read c.full only when
        // it isn't null.
        ASSERT_EQ(status.has_value(), c.full == nullptr);
        if (!status) {
            EXPECT_EQ(status.error().full(), c.full);
        }
    }
}

// White space must be matched as whole sequences: U+200B begins with the same two bytes, e2 80, as
// U+2028, yet has to stay.
TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n x \x0b\x0c", "x"},
        {"\xc2\xa0nbsp\xe3\x80\x80", "nbsp"},        // U+00A0, U+3000
        {"\xe2\x80\xa8line\xe2\x80\xa9", "line"},   // U+2028, U+2029
        {"\xe2\x80\x8bzw\xe2\x80\x8b", "\xe2\x80\x8bzw\xe2\x80\x8b"},  // U+200B is not White_Space
        {"\xef\xbb\xbf x", "\xef\xbb\xbf x"},       // nor is the BOM
        {"", ""},
        {" \xc2\x85 ", ""},                         // U+0085
    };
    for (auto& c : cases) EXPECT_EQ(trim_ws(c.in), c.out) << c.in;
    EXPECT_TRUE(is_blank(" \t\xe2\x80\x83"));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(Text, Utf8ValidationAndLossyConversion) {
    EXPECT_TRUE(is_valid_utf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
    // By bit arithmetic alone the first three would decode to U+0000, U+D800 and U+110000, so
    // checking lead and continuation bytes for shape isn't enough.
    EXPECT_FALSE(is_valid_utf8("\xc0\x80"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
    // Long ASCII runs are checked in words: what follows them is still checked byte by byte.
    EXPECT_TRUE(is_valid_utf8("0123456789abcdef\xc3\xa9" "0123456789abcdef"));
    EXPECT_FALSE(is_valid_utf8("0123456789abcdef\xc3"));
    // The bad byte sits at offset 8, directly after eight ASCII bytes. The literal is split there
    // because the hex escape would otherwise swallow the digits that follow.
    EXPECT_FALSE(is_valid_utf8("01234567\xff" "89abcdef01234567"));
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(Numeric, SaturatingConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_u32(std::nan("")), 0u);
    EXPECT_EQ(to_u32(-5.0), 0u);
    EXPECT_EQ(to_u32(1e39), 4294967295u);
    EXPECT_EQ(to_u32(inf), 4294967295u);
    EXPECT_EQ(to_i32(-inf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(to_i32(3.9), 3);
    EXPECT_EQ(to_i32(-3.9), -3);
    EXPECT_EQ(to_i64(1e300), std::numeric_limits<int64_t>::max());
    // NaN is 0 and the infinities are the bounds for every width (hostile marks reach these
    // through inf - inf).
    const double nan = std::nan("");
    for (double v : {nan, inf, -inf}) {
        // Only NaN differs from itself. It also compares false with 0, so n has to be tested
        // before up in the expectations below.
        const bool n = v != v, up = v > 0;
        EXPECT_EQ(to_u32(v), n ? 0u : up ? UINT32_MAX : 0u) << v;
        EXPECT_EQ(to_i32(v), n ? 0 : up ? INT32_MAX : INT32_MIN) << v;
        EXPECT_EQ(to_i64(v), n ? 0 : up ? INT64_MAX : INT64_MIN) << v;
        EXPECT_EQ(to_u64(v), n ? 0u : up ? UINT64_MAX : 0u) << v;
        EXPECT_EQ(round_u32(v), to_u32(v)) << v;
        EXPECT_EQ(round_i32(v), to_i32(v)) << v;
        EXPECT_EQ(round_i64(v), to_i64(v)) << v;
        EXPECT_EQ(saturate_cast<std::int32_t>(float(v)), to_i32(v)) << v;
    }
    // Halves go away from zero: rounding to even would give 2 and -2, and floor(v + 0.5) would
    // give -2 for the second.
    EXPECT_EQ(round_i32(2.5), 3);
    EXPECT_EQ(round_i32(-2.5), -3);
    // The product is 2^80, whose low 64 bits are all zero, so a wrapping multiplication would
    // return 0.
    EXPECT_EQ(sat_mul(1ull << 40, 1ull << 40), std::numeric_limits<uint64_t>::max());
}

TEST(Time, FormatsMillisecondsAndParsesRfc3339) {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ, on which the local time below depends.
    tzset();
    auto t = parse_rfc3339("2026-03-04T05:06:07.089Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_local_time(*t, "%Y%m%d-%H%M%S-%3f"), "20260304-050607-089");
    EXPECT_EQ(format_rfc3339_utc(*t), "2026-03-04T05:06:07Z");
    auto off = parse_rfc3339("2026-03-04T07:06:07+02:00");
    ASSERT_TRUE(off);
    // 07:06:07 at +02:00 is 05:06:07 UTC. Whole seconds are compared because the first time also
    // carries 89 milliseconds.
    EXPECT_EQ(unix_seconds(*off), unix_seconds(*t));
    for (const char* bad : {"", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-03-04T05:06:07",
                            "2026-03-04T05:06:07Zjunk", "never"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Paths, HomeFromEnvironmentOrUserDatabase) {
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old only
    // tells whether HOME was set.
    std::string saved = old ? old : "";
    setenv("HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(app_support_dir(), fs::path("/tmp/somewhere/Library/Application Support/Veltrane"));
    setenv("HOME", "", 1);  // empty counts as unset: the user database decides
    auto home = home_dir();
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->empty());
    if (old) setenv("HOME", saved.c_str(), 1);
}

TEST(Paths, ShownFromTheHomeFolderAsTilde) {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    // The trailing slash must not matter, and the match must end at a folder boundary, or
    // /home/anna would be taken for a path inside /home/ann.
    setenv("HOME", "/home/ann/", 1);
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/Pictures/Veltrane", "~/Pictures/Veltrane"},
        {"/home/ann", "~"},
        {"/home/anna/Shots", "/home/anna/Shots"},
        {"/media/disk/Shots", "/media/disk/Shots"},
        {"/home/ann/a/../Shots", "~/Shots"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(home_shortened(in), out) << in;
    if (old) setenv("HOME", saved.c_str(), 1);
}

TEST(Geometry, ScreenRectIntersection) {
    struct Case {
        const char* what;
        ScreenRect a, b, both;
    };
    // Each result runs from the larger start to the smaller end. In the third row x goes from -10
    // to min(0, 10) = 0, giving width 10, and y from 100 to min(1000, 190), giving 90. In the last
    // row the first right edge is 6442450932, so the sums need more than 32 bits.
    const Case cases[] = {
        {"overlap", {0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
        {"inside", {0, 0, 100, 100}, {10, 20, 5, 5}, {10, 20, 5, 5}},
        {"left of the origin", {-1440, 100, 1440, 900}, {-10, -10, 20, 200}, {-10, 100, 10, 90}},
        {"edges touch", {0, 0, 10, 10}, {10, 0, 5, 5}, {}},
        {"apart", {0, 0, 10, 10}, {-50, 40, 5, 5}, {}},
        {"no width", {5, 5, 0, 10}, {0, 0, 100, 100}, {}},
        // The far edge lies past what 32 bits hold.
        {"far edge", {2147483637, 0, 4294967295u, 10}, {2147483640, 2, 100, 100}, {2147483640, 2, 100, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersect(c.b), c.both) << c.what;
        EXPECT_EQ(c.b.intersect(c.a), c.both) << c.what;
        // An empty intersection is the all-zero rectangle, keeping no position, so it compares
        // equal to a default one wherever the inputs lay.
        EXPECT_EQ(c.a.intersect(c.b).empty(), c.both == ScreenRect{}) << c.what;
    }
}

