/*
 * Turns parsed JSON into annotation marks, or into a text saying why it could not.
 * parse_annotation_list hands each element to deserialize_annotation, which accepts a mark as an
 * object with a "type" member or as an array with the type name first. Both forms look up the
 * kind's row in one field table, read the values into slots at the same positions, and let build
 * assemble the struct from those slots. The first error stops the reading and travels up unchanged
 * through std::expected. Number formatting and rounding to float are done here too, so that
 * messages and values follow fixed rules.
 */
#include "annotate/annotation_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <variant>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace veltrane {

namespace {

using Json = nlohmann::json;
using Message = std::unexpected<std::string>;

// The position in this list is the kind number used throughout. It must match the order of
// VARIANT_NAMES, of Kind and of the rows in fields_of: "arrow" is at 1, as are "Arrow", ARROW and
// the row that starts with "from".
constexpr std::array<std::string_view, 12> KIND_NAMES{"callout", "arrow", "box",  "ellipse", "highlight", "text",
                                                      "redact",  "line",  "pen",  "step",    "blur",      "spotlight"};
constexpr std::array<std::string_view, 12> VARIANT_NAMES{"Callout", "Arrow", "Box", "Ellipse", "Highlight", "Text",
                                                         "Redact", "Line", "Pen", "Step", "Blur", "Spotlight"};
// In the order of the CalloutSide values, because side_from_name casts the position found straight
// to the enum: "top" is at 2, which is CalloutSide::Top.
constexpr std::array<std::string_view, 4> SIDE_NAMES{"left", "right", "top", "bottom"};

// Unscoped, so that a kind converts to int by itself and can be compared with the position
// returned by read_kind.
enum Kind { CALLOUT, ARROW, BOX, ELLIPSE, HIGHLIGHT, TEXT, REDACT, LINE, PEN, STEP, BLUR, SPOTLIGHT };

// These kinds carry x, y, width and height directly beside "type". Their rectangle is read by
// read_area_members, not through the field table, and they have no array form. A callout is not
// among them: its rectangle is nested under "target".
bool is_rectangle_kind(int kind) {
    return kind == BOX || kind == ELLIPSE || kind == HIGHLIGHT || kind == REDACT || kind == BLUR ||
           kind == SPOTLIGHT;
}

// Lists the accepted names for an error message: SIDE_NAMES gives "one of `left`, `right`, `top`,
// `bottom`".
template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        fmt::format_to(std::back_inserter(out), "`{}`", names[i]);
    }
    return out;
}

// A Message converts to the failed state of a std::expected with any value type and a string
// error, so these helpers can be returned directly from readers with different results.
Message invalid_type(const Json& v, std::string_view expected) {
    return Message(fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}
Message invalid_value(const Json& v, std::string_view expected) {
    return Message(fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected));
}
Message invalid_length(std::size_t n, std::string_view expected) {
    return Message(fmt::format("invalid length {}, expected {}", n, expected));
}
Message missing_field(std::string_view name) { return Message(fmt::format("missing field `{}`", name)); }
std::string elements_in_sequence(std::size_t n) { return fmt::format("{} elements in sequence", n); }

}  // namespace

// Text of a double as it appears in messages, always with a decimal point or an exponent so that
// it can't be taken for an integer: 1 gives "1.0", 1500 gives "1500.0", 0.00012 gives "0.00012",
// 1e16 gives "1e+16". Negative zero keeps its sign.
std::string json_double_text(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no spelling for these
    // The shortest digits, from the scientific form "-d.ddde+XX".
    char buffer[40];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    // The longest such text is 24 characters, so the buffer can't overflow and the error code
    // needs no check.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.starts_with('-')) {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars accepts a leading minus but no plus; with the plus left in place it would fail
    // and leave the exponent at 0.
    if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // Plain digits for decimal points from 10^-4 to 10^15, exponent form beyond.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // digits before the decimal point
    // Whole numbers: 1500 is "1.5e+03", so the digits are "15", k is 2 and n is 4, and two zeros
    // are appended before ".0".
    if (k <= n && n <= 15) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        // The point falls inside the digits: 12.5 has digits "125" and n = 2, giving "12" and "5"
        // around the point.
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-4 < n && n <= 0) {
        out += "0.";
        // n is zero or negative here and counts the zeros after the point: 0.00012 has exponent
        // -4, so n is -3 and three zeros precede "12".
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        // The exponent has at least two digits and always a sign: 0.00001 has n = -4, just outside
        // the plain range, and gives "1e-05".
        fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return out;
}

// Rounds to the nearest float. Finite values beyond FLT_MAX are decided by hand, because
// converting a double outside the range of float is undefined in C++. Infinities and NaN go
// through the plain cast.
float nearest_f32(double d) {
    constexpr double overflow = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        // A value below the halfway point is nearer to FLT_MAX and becomes that; from the halfway
        // point on it becomes infinity, as a tie goes to the even neighbour.
        const float big = std::fabs(d) >= overflow ? INFINITY : FLT_MAX;
        return std::signbit(d) ? -big : big;
    }
    return static_cast<float>(d);
}

namespace {

std::expected<float, std::string> read_number(const Json& v) {
    // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
    // reading a large one as int64 would change it.
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return nearest_f32(v.get<double>());
    return invalid_type(v, "f32");
}

// Accepts whole numbers from 0 to 4294967295. A float is refused by type even when its value is
// whole, so 3.0 is an error while 3 is not.
std::expected<std::uint32_t, std::string> read_count(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 0xFFFFFFFFull) return invalid_value(v, "u32");
        return static_cast<std::uint32_t>(n);
    }
    if (v.is_number_integer()) {  // signed: negative, or a -0
        if (v.get<std::int64_t>() == 0) return 0u;
        return invalid_value(v, "u32");
    }
    return invalid_type(v, "u32");
}

std::expected<std::string, std::string> read_text(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

// Takes exactly two numbers. Elements are read before the excess is looked at, so in ["a", 1, 2]
// the string is reported, not the length.
std::expected<Point, std::string> read_point(const Json& v) {
    constexpr std::string_view expected = "an array of length 2";
    if (!v.is_array()) return invalid_type(v, expected);
    Point p{};
    for (std::size_t i = 0; i < 2; ++i) {
        // Must precede v[i]: indexing a const JSON array past its end is undefined. [7] reports
        // "invalid length 1, expected an array of length 2".
        if (i >= v.size()) return invalid_length(v.size(), expected);
        auto n = read_number(v[i]);
        if (!n) return Message(std::move(n.error()));
        p[i] = *n;
    }
    if (v.size() > 2) return invalid_length(v.size(), elements_in_sequence(2));
    return p;
}

// An empty array is accepted and gives an empty list; one bad point fails the whole list.
std::expected<std::vector<Point>, std::string> read_points(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<Point> points;
    points.reserve(v.size());
    for (const Json& e : v) {
        auto p = read_point(e);
        if (!p) return Message(std::move(p.error()));
        points.push_back(*p);
    }
    return points;
}

// The four rectangle members of an object, visited in key order; others skipped.
std::expected<Area, std::string> read_area_members(const Json& obj) {
    std::optional<float> x, y, width, height;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        // Points at the variable that belongs to the key, or at nothing for keys such as "type"
        // and "color", which are then passed over.
        std::optional<float>* slot = key == "x" ? &x : key == "y" ? &y : key == "width" ? &width
                                   : key == "height" ? &height : nullptr;
        if (!slot) continue;
        auto n = read_number(*it);
        if (!n) return Message(std::move(n.error()));
        *slot = *n;
    }
    // The object iterates in sorted order, so a wrong value is found in the order height, width,
    // x, y, and before any absence. Absent members are reported in the order tested here.
    if (!x) return missing_field("x");
    if (!y) return missing_field("y");
    if (!width) return missing_field("width");
    if (!height) return missing_field("height");
    return Area{*x, *y, *width, *height};
}

// A nested rectangle may be {"x":1,"y":2,"width":3,"height":4} or [1,2,3,4]; the array order is x,
// y, width, height.
std::expected<Area, std::string> read_area(const Json& v) {
    if (v.is_object()) return read_area_members(v);
    if (!v.is_array()) return invalid_type(v, "struct Area");
    float f[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= v.size()) return invalid_length(v.size(), "struct Area with 4 elements");
        auto n = read_number(v[i]);
        if (!n) return Message(std::move(n.error()));
        f[i] = *n;
    }
    if (v.size() > 4) return invalid_length(v.size(), elements_in_sequence(4));
    return Area{f[0], f[1], f[2], f[3]};
}

std::expected<CalloutSide, std::string> side_from_name(const std::string& name) {
    for (std::size_t i = 0; i < SIDE_NAMES.size(); ++i)
        if (name == SIDE_NAMES[i]) return static_cast<CalloutSide>(i);
    return Message(fmt::format("unknown variant `{}`, expected {}", name, one_of(SIDE_NAMES)));
}

// A side is a plain name, "left", or an object whose single key is the name and whose value is
// empty: {"left":null} or {"left":{}}.
std::expected<CalloutSide, std::string> read_side(const Json& v) {
    if (v.is_string()) return side_from_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
        if (v.size() != 1) return invalid_value(v, "map with a single key");
        auto side = side_from_name(v.begin().key());
        if (!side) return side;
        const Json& unit = v.begin().value();
        if (!(unit.is_null() || (unit.is_object() && unit.empty()))) return invalid_type(unit, "unit");
        return side;
    }
    return invalid_type(v, "string or map");
}

std::expected<int, std::string> read_kind(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    const std::string& name = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
        if (name == KIND_NAMES[i]) return static_cast<int>(i);
    return Message(fmt::format("unknown variant `{}`, expected {}", name, one_of(KIND_NAMES)));
}

// A field of a mark: its JSON name and how it is read into the mark.
enum class Form { Number, Count, Text, Point, Points, Area, Side };

// One row entry of fields_of. `form` picks the reader, and `required` decides whether null or
// absence is accepted.
struct Field {
    std::string_view name;
    Form form;
    bool required;
};

// The members of each kind in field order (rectangle members excluded: read separately).
const std::vector<Field>& fields_of(int kind) {
    static const std::array<std::vector<Field>, 12> table{{
        {{"target", Form::Area, true}, {"text", Form::Text, true}, {"side", Form::Side, false},
         {"color", Form::Text, false}},
        {{"from", Form::Point, true}, {"to", Form::Point, true}, {"label", Form::Text, false},
         {"color", Form::Text, false}, {"size", Form::Number, false}},
        {{"label", Form::Text, false}, {"color", Form::Text, false}, {"size", Form::Number, false}},
        {{"color", Form::Text, false}, {"size", Form::Number, false}},
        {{"color", Form::Text, false}},
        {{"x", Form::Number, true}, {"y", Form::Number, true}, {"text", Form::Text, true},
         {"color", Form::Text, false}, {"size", Form::Number, false}},
        {},
        {{"from", Form::Point, true}, {"to", Form::Point, true}, {"color", Form::Text, false},
         {"size", Form::Number, false}},
        {{"points", Form::Points, true}, {"color", Form::Text, false}, {"size", Form::Number, false}},
        {{"x", Form::Number, true}, {"y", Form::Number, true}, {"number", Form::Count, false},
         {"color", Form::Text, false}, {"size", Form::Number, false}},
        {},
        {},
    }};
    // The order within a row is a contract: it is the element order of the array form and the
    // index order that build uses. Required fields stand before optional ones, which
    // read_array_form relies on when an array ends early.
    return table[static_cast<std::size_t>(kind)];
}

// Values read so far for one mark, by field position.
using FieldValue = std::variant<std::monostate, float, std::uint32_t, std::string, Point, std::vector<Point>, Area,
                                CalloutSide>;

std::expected<FieldValue, std::string> read_form(Form form, const Json& v) {
    // Lifts the result of any reader into the common variant, so that values of different types
    // can share one vector; errors pass through as they are.
    auto wrap = [](auto r) -> std::expected<FieldValue, std::string> {
        if (!r) return Message(std::move(r.error()));
        return FieldValue(std::move(*r));
    };
    switch (form) {
        case Form::Number: return wrap(read_number(v));
        case Form::Count: return wrap(read_count(v));
        case Form::Text: return wrap(read_text(v));
        case Form::Point: return wrap(read_point(v));
        case Form::Points: return wrap(read_points(v));
        case Form::Area: return wrap(read_area(v));
        case Form::Side: return wrap(read_side(v));
    }
    return FieldValue{};
}

// An empty slot (monostate) becomes nullopt. The value is moved out, so a slot should be taken
// only once.
template <class T>
std::optional<T> opt(FieldValue& v) {
    if (auto* p = std::get_if<T>(&v)) return std::move(*p);
    return std::nullopt;
}
// std::get throws if the slot holds another type, so the callers must have checked that the
// required fields are present before build runs.
template <class T>
T req(FieldValue& v) {
    return std::move(std::get<T>(v));
}

// The indices into f are positions in the kind's row of fields_of; a change to a row needs the
// same change here. `rect` is used only by the rectangle kinds.
Annotation build(int kind, std::vector<FieldValue>& f, const Area& rect) {
    switch (kind) {
        case CALLOUT:
            return Callout{req<Area>(f[0]), req<std::string>(f[1]), opt<CalloutSide>(f[2]), opt<std::string>(f[3])};
        case ARROW:
            return Arrow{req<Point>(f[0]), req<Point>(f[1]), opt<std::string>(f[2]), opt<std::string>(f[3]),
                         opt<float>(f[4])};
        case BOX: return Box{rect, opt<std::string>(f[0]), opt<std::string>(f[1]), opt<float>(f[2])};
        case ELLIPSE: return Ellipse{rect, opt<std::string>(f[0]), opt<float>(f[1])};
        case HIGHLIGHT: return Highlight{rect, opt<std::string>(f[0])};
        case TEXT:
            return Text{req<float>(f[0]), req<float>(f[1]), req<std::string>(f[2]), opt<std::string>(f[3]),
                        opt<float>(f[4])};
        case REDACT: return Redact{rect};
        case LINE: return Line{req<Point>(f[0]), req<Point>(f[1]), opt<std::string>(f[2]), opt<float>(f[3])};
        case PEN: return Pen{req<std::vector<Point>>(f[0]), opt<std::string>(f[1]), opt<float>(f[2])};
        case STEP:
            return Step{req<float>(f[0]), req<float>(f[1]), opt<std::uint32_t>(f[2]), opt<std::string>(f[3]),
                        opt<float>(f[4])};
        case BLUR: return Blur{rect};
        default: return Spotlight{rect};
    }
}

// Members may come in any order and unknown ones are ignored. Wrong values are reported before
// missing fields, and for rectangle kinds the label, colour and size are read before the
// rectangle.
std::expected<Annotation, std::string> read_object_form(const Json& obj) {
    auto type = obj.find("type");
    if (type == obj.end()) return missing_field("type");
    auto kind = read_kind(*type);
    if (!kind) return Message(std::move(kind.error()));

    const auto& fields = fields_of(*kind);
    std::vector<FieldValue> values(fields.size());
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            // Leaves the slot empty. For a required field null goes on to the reader and fails
            // there: "text":null gives "invalid type: null, expected a string".
            if (it->is_null() && !fields[i].required) break;  // null is absent
            auto v = read_form(fields[i].form, *it);
            if (!v) return Message(std::move(v.error()));
            values[i] = std::move(*v);
            break;
        }
    }
    Area rect;
    // No check for required fields is needed in this branch: the rows of the rectangle kinds hold
    // only optional ones, and read_area_members insists on its four members itself.
    if (is_rectangle_kind(*kind)) {
        auto area = read_area_members(obj);
        if (!area) return Message(std::move(area.error()));
        rect = *area;
    } else {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && std::holds_alternative<std::monostate>(values[i]))
                return missing_field(fields[i].name);
    }
    return build(*kind, values, rect);
}

// Fields follow the type name by position, as in ["arrow",[0,0],[5,5],null,"red"], where null
// skips the label to reach the colour.
std::expected<Annotation, std::string> read_array_form(const Json& arr) {
    if (arr.empty()) return missing_field("type");
    auto kind = read_kind(arr[0]);
    if (!kind) return Message(std::move(kind.error()));
    if (is_rectangle_kind(*kind))
        return invalid_type(Json::array(), fmt::format("struct variant Annotation::{}", VARIANT_NAMES[*kind]));

    const auto& fields = fields_of(*kind);
    const std::size_t given = arr.size() - 1;
    std::vector<FieldValue> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Running out is fine once the optional fields are reached; the remaining slots stay
        // empty. ["arrow",[0,0]] stops at i = 1, where "to" is required, and reports "invalid
        // length 1".
        if (i >= given) {
            if (fields[i].required)
                return invalid_length(i, fmt::format("struct variant Annotation::{} with {} elements",
                                                     VARIANT_NAMES[*kind], fields.size()));
            break;
        }
        // Shifted by one because element 0 is the type name.
        const Json& e = arr[i + 1];
        if (e.is_null() && !fields[i].required) continue;
        auto v = read_form(fields[i].form, e);
        if (!v) return Message(std::move(v.error()));
        values[i] = std::move(*v);
    }
    // Tested after the fields are read, so a wrong value among them is reported rather than the
    // surplus.
    if (given > fields.size()) return invalid_length(given, elements_in_sequence(fields.size()));
    return build(*kind, values, Area{});
}

}  // namespace

// Names what was found, for the first half of a message. Scalars show their value, while arrays
// and objects are named only by sort, so their contents don't end up in the text.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_float: return "floating point `" + json_double_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown value";
    }
}

std::expected<Annotation, std::string> deserialize_annotation(const Json& value) {
    if (value.is_array()) return read_array_form(value);
    if (!value.is_object()) return invalid_type(value, "internally tagged enum Annotation");
    return read_object_form(value);
}

std::expected<std::vector<Annotation>, std::string> parse_annotation_list(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<Annotation> marks;
    // The cap bounds only the memory reserved up front, not the length of the list; longer lists
    // grow as marks are added.
    marks.reserve(std::min<std::size_t>(value.size(), 13107));
    for (const Json& element : value) {
        auto mark = deserialize_annotation(element);
        // One bad mark discards the marks read before it, so the caller gets the whole list or an
        // error.
        if (!mark) return Message(std::move(mark.error()));
        marks.push_back(std::move(*mark));
    }
    return marks;
}

// Puts a message about the expected shape in front and attaches the detailed reader message as its
// cause.
Error annotations_shape_error(std::string reader_message) {
    return Error(R"(`annotations` must be a list of shapes like {"type":"callout", ...})")
        .caused_by(std::move(reader_message));
}

}  // namespace veltrane
