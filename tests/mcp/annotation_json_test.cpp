/*
 * Feeds JSON text through parse_json and then parse_annotation_list, and compares either the exact
 * error message or the typed shapes that come back. The parameterized suite runs a table of lists,
 * each paired with the message it must give, or `<ok>` where the list is accepted. The plain tests
 * look at the values read, at how doubles narrow to float, and at the Error that wraps a reader
 * message for the caller. Messages are compared byte for byte, so a change of wording in the
 * reader has to be matched here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "annotate/annotation_json.h"
#include "mcp/json.h"

using namespace veltrane;

namespace {

// Malformed JSON throws, so a slip in a test's own input fails that test at once and can't be
// taken for a message from the annotation reader.
mcp::Json parse(const std::string& text) {
    auto v = mcp::parse_json(text);
    if (!v) throw std::runtime_error(v.error().message());
    return *v;
}

// Success becomes the string `<ok>`, which lets one comparison serve both the rows that expect a
// fault and those that expect none.
std::string reader_message(const std::string& list) {
    auto r = parse_annotation_list(parse(list));
    return r ? std::string("<ok>") : r.error();
}

struct Case {
    std::string list;
    std::string message;
};

// The order is part of the message. It differs from the `type` enum in the tool catalogue, where
// `line` comes third rather than eighth, so the two lists can't be copied from one another.
const std::string KINDS =
    "one of `callout`, `arrow`, `box`, `ellipse`, `highlight`, `text`, `redact`, `line`, `pen`, `step`, `blur`, "
    "`spotlight`";

// gtest finds this overload through the argument's namespace and prints the JSON list of a failing
// row instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.list; }

class ReaderMessages : public ::testing::TestWithParam<Case> {};

// Rows with two faults fix which one is reported. A box with `height` "h" and `label` 5 complains
// about the label, though the height stands first in the text; without the label, the same height
// is reported. A callout lacking both `target` and `text` names `target`.
TEST_P(ReaderMessages, FirstFaultIsReported) { EXPECT_EQ(reader_message(GetParam().list), GetParam().message); }


// A shape may be an object or an array, and the two fail differently: a missing key gives `missing
// field`, a short array gives `invalid length`. The leading kind isn't counted, so
// `["callout",[1,2,3,4]]` has length 1 and a line followed by five values has length 5. Too few
// and too many elements also have different wordings: a `target` of three expects `struct Area
// with 4 elements`, one of five `4 elements in sequence`. Case names carry the row index, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderMessages,
    ::testing::Values(
        Case{"null", "invalid type: null, expected a sequence"},
        Case{R"({"type":"box"})", "invalid type: map, expected a sequence"},
        Case{"[5]", "invalid type: integer `5`, expected internally tagged enum Annotation"},
        Case{R"(["x"])", "invalid type: string \"x\", expected internally tagged enum Annotation"},
        Case{R"([{"target":[1,2,3,4],"text":"a"}])", "missing field `type`"},
        Case{R"([{"type":1,"text":5}])", "invalid type: integer `1`, expected variant identifier"},
        Case{R"([{"type":"Callout"}])", "unknown variant `Callout`, expected " + KINDS},
        Case{R"([{"type":"callout","text":"Save"}])", "missing field `target`"},
        Case{R"([{"type":"callout"}])", "missing field `target`"},
        Case{R"([{"type":"text","text":5}])", "invalid type: integer `5`, expected a string"},
        Case{R"([{"type":"text","x":1}])", "missing field `y`"},
        Case{R"([{"type":"box","rect":{"x":1,"y":1,"width":5,"height":5}}])", "missing field `x`"},
        Case{R"([{"type":"box","height":"h","label":5,"x":0,"y":0,"width":1}])",
             "invalid type: integer `5`, expected a string"},
        Case{R"([{"type":"box","height":"h","x":0,"y":0,"width":1}])", "invalid type: string \"h\", expected f32"},
        Case{R"([{"type":"box","x":0,"y":0,"width":1}])", "missing field `height`"},
        Case{R"([{"type":"arrow","to":[1,2,3],"from":[0]}])", "invalid length 1, expected an array of length 2"},
        Case{R"([{"type":"arrow","to":[1,2,3],"from":[0,0]}])", "invalid length 3, expected 2 elements in sequence"},
        Case{R"([{"type":"arrow","from":{"x":1,"y":2},"to":[0,0]}])", "invalid type: map, expected an array of length 2"},
        Case{R"([{"type":"text","x":"12","y":0,"text":""}])", "invalid type: string \"12\", expected f32"},
        Case{R"([{"type":"text","x":null,"y":0,"text":""}])", "invalid type: null, expected f32"},
        Case{R"([{"type":"text","x":0,"y":0,"text":null}])", "invalid type: null, expected a string"},
        Case{R"([{"type":"step","x":0,"y":0,"number":3.0}])", "invalid type: floating point `3.0`, expected u32"},
        Case{R"([{"type":"step","x":0,"y":0,"number":-1}])", "invalid value: integer `-1`, expected u32"},
        Case{R"([{"type":"step","x":0,"y":0,"number":4294967296}])",
             "invalid value: integer `4294967296`, expected u32"},
        Case{R"([{"type":"step","x":0,"y":0,"number":"1"}])", "invalid type: string \"1\", expected u32"},
        Case{R"([{"type":"callout","target":[1,2,3,4],"text":"a","side":"Left"}])",
             "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
        Case{R"([{"type":"callout","target":[1,2,3,4],"text":"a","side":{}}])",
             "invalid value: map, expected map with a single key"},
        Case{R"([{"type":"callout","target":[1,2,3,4],"text":"a","side":{"left":null,"top":null}}])",
             "invalid value: map, expected map with a single key"},
        Case{R"([{"type":"callout","target":[1,2,3,4],"text":"a","side":{"left":1}}])",
             "invalid type: integer `1`, expected unit"},
        Case{R"([{"type":"callout","target":[1,2,3,4],"text":"a","side":1}])",
             "invalid type: integer `1`, expected string or map"},
        Case{R"([{"type":"callout","target":[1,2,3],"text":"a"}])", "invalid length 3, expected struct Area with 4 elements"},
        Case{R"([{"type":"callout","target":[1,2,3,4,5],"text":"a"}])", "invalid length 5, expected 4 elements in sequence"},
        Case{R"([{"type":"callout","target":{"x":1,"y":2,"width":3},"text":"a"}])", "missing field `height`"},
        Case{R"([{"type":"callout","target":true,"text":"a"}])", "invalid type: boolean `true`, expected struct Area"},
        Case{R"([{"type":"pen","points":[[1,2],[3]]}])", "invalid length 1, expected an array of length 2"},
        Case{R"([{"type":"pen","points":{}}])", "invalid type: map, expected a sequence"},
        Case{R"([["line",[0,0],[10,10],"red",2,9]])", "invalid length 5, expected 4 elements in sequence"},
        Case{R"([["callout",[1,2,3,4]]])", "invalid length 1, expected struct variant Annotation::Callout with 4 elements"},
        Case{R"([["step"]])", "invalid length 0, expected struct variant Annotation::Step with 5 elements"},
        Case{R"([["redact",1,2,3,4]])", "invalid type: sequence, expected struct variant Annotation::Redact"},
        Case{R"([[]])", "missing field `type`"},
        Case{R"([[7]])", "invalid type: integer `7`, expected variant identifier"},
        Case{R"([{"type":"text","x":0,"y":0,"text":1.5e300}])", "invalid type: floating point `1.5e+300`, expected a string"},
        Case{R"([{"type":"text","x":0,"y":0,"text":-4.8975197118513814e+28}])",
             "invalid type: floating point `-4.897519711851381e+28`, expected a string"},
        Case{R"([{"type":"text","x":0,"y":0,"text":"","color":"q\"\\\t\n\r\u0000\u0007é"},{"type":"text","x":0,"y":0,"text":"","size":"q\"\\\t\n\r\u0000\u0007é"}])",
             "invalid type: string \"q\\\"\\\\\\t\\n\\r\\0\\u{7}é\", expected f32"},
        Case{R"([{"type":"box","x":1,"y":2,"width":3,"height":4},{"type":"box","x":1,"y":2,"width":3,"height":4},{"type":"oval"}])",
             "unknown variant `oval`, expected " + KINDS},
        Case{R"([{"type":"step","x":0,"y":0,"number":-0}])", "<ok>"},  // the reader keeps -0 a signed integer
        Case{"[]", "<ok>"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Covers the twelve kinds, and also what the reader tolerates: extra keys, null for an optional
// field, negative sizes, an empty point list and numbers too large for a float.
TEST(Reader, ReadsEveryKind) {
    auto r = parse_annotation_list(parse(R"([
        {"type":"callout","target":{"x":10,"y":20,"width":100,"height":40},"text":"Save","side":{"left":{}}},
        ["callout",[10,20,100,40],"Save",null,"red"],
        {"type":"arrow","from":[300,200],"to":[180,90],"label":"here","color":null,"size":2},
        {"type":"box","x":1,"y":2,"width":3,"height":4,"note":"hi","points":7,"label":"b"},
        {"type":"ellipse","x":1,"y":2,"width":-3,"height":4,"label":5},
        {"type":"highlight","x":1,"y":2,"width":3,"height":4,"size":2},
        {"type":"text","x":12.7,"y":-3,"text":"","size":null},
        {"type":"redact","x":0,"y":0,"width":1e40,"height":-1e40},
        ["line",[0,0],[10,10],null,2],
        {"type":"pen","points":[]},
        {"type":"step","x":40,"y":40,"number":4294967295},
        {"type":"blur","x":0,"y":0,"width":1,"height":1},
        {"type":"spotlight","x":0,"y":0,"width":1,"height":1}
    ])"));
    // This and the size check are ASSERTs because the lines below dereference the result and index
    // it up to 12.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 13u);
    // The side was written as `{"left":{}}`, a map with a single key, and reads the same as the
    // plain string `left`. In the table, `{"left":1}` is refused.
    EXPECT_EQ(std::get<Callout>((*r)[0]), (Callout{{10, 20, 100, 40}, "Save", CalloutSide::Left, std::nullopt}));
    // Array elements go by position: target, text, side, colour. The null holds the place of the
    // side so that "red" lands in the colour.
    EXPECT_EQ(std::get<Callout>((*r)[1]), (Callout{{10, 20, 100, 40}, "Save", std::nullopt, "red"}));
    EXPECT_EQ(std::get<Arrow>((*r)[2]), (Arrow{{300, 200}, {180, 90}, "here", std::nullopt, 2.0f}));
    // The extra `note` and `points` keys are skipped without an error, while `label` is kept.
    EXPECT_EQ(std::get<Box>((*r)[3]), (Box{{1, 2, 3, 4}, "b", std::nullopt, std::nullopt}));
    // The negative width is kept as written, not turned into a positive one. The numeric `label`
    // is no error here, although the same value in a box is.
    EXPECT_EQ(std::get<Ellipse>((*r)[4]).rect, (Area{1, 2, -3, 4}));
    EXPECT_EQ(std::get<Highlight>((*r)[5]), (Highlight{{1, 2, 3, 4}, std::nullopt}));
    EXPECT_EQ(std::get<Text>((*r)[6]), (Text{12.7f, -3.0f, "", std::nullopt, std::nullopt}));
    // 1e40 is past the largest float, about 3.4e38, so it becomes an infinity of the same sign and
    // the shape is still accepted. Code that takes a rectangle from this reader has to cope with
    // infinite sizes.
    const Area huge = std::get<Redact>((*r)[7]).rect;
    EXPECT_TRUE(std::isinf(huge.width) && huge.width > 0);
    EXPECT_TRUE(std::isinf(huge.height) && huge.height < 0);
    EXPECT_EQ(std::get<Line>((*r)[8]), (Line{{0, 0}, {10, 10}, std::nullopt, 2.0f}));
    EXPECT_TRUE(std::get<Pen>((*r)[9]).points.empty());
    // The largest 32-bit unsigned value passes; the table shows 4294967296, one more, being
    // refused.
    EXPECT_EQ(std::get<Step>((*r)[10]).number, 4294967295u);
    EXPECT_TRUE(std::holds_alternative<Blur>((*r)[11]));
    EXPECT_TRUE(std::holds_alternative<Spotlight>((*r)[12]));
}

// C++ leaves a plain cast from double to float undefined beyond the float range, so the results
// there are fixed here. 3.4028235e38 is slightly above FLT_MAX but less than half a step away, so
// it rounds back; 3.5e38 is far past that point and becomes infinity.
TEST(Reader, NearestFloatAtTheEdgeOfTheRange) {
    EXPECT_EQ(nearest_f32(3.4028235e38), FLT_MAX);  // rounds down to the largest float
    EXPECT_TRUE(std::isinf(nearest_f32(3.5e38)));
    EXPECT_EQ(nearest_f32(-1e39), -INFINITY);
}

TEST(Reader, ShapeErrorWrapsTheMessage) {
    Error e = annotations_shape_error("missing field `target`");
    // The 67 bytes run up to the closing brace of the sample shape, so message() leaves out the
    // reader's detail. full() adds it after a colon and a space.
    EXPECT_EQ(e.message().size(), 67u);
    EXPECT_EQ(e.full(), R"(`annotations` must be a list of shapes like {"type":"callout", ...}: missing field `target`)");
}

}  // namespace
