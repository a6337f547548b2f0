/*
 * Turns JSON text into Json values and back, for the messages that the server reads and writes
 * line by line. Parsing is a recursive descent over the caller's bytes: one cursor moves forward
 * through functions that return false on failure, after the message has been stored for the
 * outermost call to return. Writing is one recursive template run twice over the same value, first
 * into a counter and then into a string reserved to the counted size. Compact and indented output
 * differ only in the indent handed to that template.
 */
#include "mcp/json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <new>

#include <fmt/format.h>

#include "annotate/annotation_json.h"
#include "base/text.h"

namespace veltrane::mcp {

namespace {

// Reads one JSON value in place from the text: strings are copied once, straight into the value,
// and nothing else is held on the way, so a long line costs about its own size again.
class Reader {
public:
    // Keeps only pointers, so the text must outlive the reader. The start is kept because error
    // columns are counted from it.
    explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Accepts one value with white space around it and nothing more. The value is returned only on
    // success; on an error the partly built one is dropped.
    Result<Json> read() {
        Json out;
        try {
            skip_space();
            if (!value(out, 0)) return fail(error_);
            skip_space();
            if (p_ != end_) {
                // For the text {"a":1} x the cursor stops at offset 8, so the message says column
                // 9.
                fail_at(p_, "unexpected characters after the value");
                return fail(error_);
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes an ordinary parse error, with the column that the
            // cursor had reached, so the caller can report it and go on.
            return failf("parse error at line 1, column {}: not enough memory for the value", p_ - begin_ + 1);
        }
        return out;
    }

private:
    // Returns false so that callers can store the message and leave in one statement. Columns
    // count bytes from 1, not characters, and the line is given as 1 because the text is treated
    // as a single line.
    bool fail_at(const char* at, std::string_view what) {
        error_ = fmt::format("parse error at line 1, column {}: {}", at - begin_ + 1, what);
        return false;
    }
    bool unexpected() {
        if (p_ == end_) return fail_at(p_, "unexpected end of the line");
        const auto c = static_cast<unsigned char>(*p_);
        if (c == 0) return fail_at(p_, "a NUL byte is not JSON");
        // Control bytes and bytes from 0x7F up are shown in hexadecimal, since a single byte of a
        // longer UTF-8 character would make the message itself invalid text.
        if (c < 0x20 || c >= 0x7F) return fail_at(p_, fmt::format("unexpected byte 0x{:02X}", c));
        return fail_at(p_, fmt::format("unexpected character '{}'", static_cast<char>(c)));
    }
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // The cursor moves only on a full match, so "tru" is reported at its "t". What follows the
    // word is left to the caller: in "truex" the "x" is rejected there.
    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return unexpected();
        p_ += word.size();
        return true;
    }

    // Chooses the reader by the first byte. Callers skip white space beforehand, and `depth` is
    // the number of arrays and objects already open around this value.
    bool value(Json& out, int depth) {
        if (p_ == end_) return unexpected();
        switch (*p_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            // The comma expression assigns only after the word has matched and then yields true as
            // the result.
            case 't': return literal("true") && (out = true, true);
            case 'f': return literal("false") && (out = false, true);
            case 'n': return literal("null") && (out = nullptr, true);
            // Every other first byte goes to number(), which also reports those that cannot start
            // a value.
            default: return number(out);
        }
    }

    // The outermost array or object has depth 1, so 127 levels pass and the 128th fails. The check
    // comes before the recursion goes on, which bounds the stack that a hostile or broken line can
    // use.
    bool deeper(int depth) {
        if (depth > MAX_JSON_DEPTH) return fail_at(p_, "nesting deeper than 127 levels");
        return true;
    }

    bool object(Json& out, int depth) {
        if (!deeper(depth)) return false;
        ++p_;  // '{'
        out = Json::object();
        // Works directly on the map inside `out`; the reference holds because `out` is not
        // assigned again before the function returns.
        auto& members = *out.get_ptr<Json::object_t*>();
        skip_space();
        // The empty object is settled here, so the loop can insist on a key each time round. That
        // is why {"a":1,} fails at its closing brace.
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (p_ == end_ || *p_ != '"') return unexpected();
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return unexpected();
            ++p_;
            skip_space();
            Json member;
            if (!value(member, depth)) return false;
            members[std::move(key)] = std::move(member);  // a repeated key: the last value wins
            skip_space();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            return unexpected();
        }
    }

    bool array(Json& out, int depth) {
        if (!deeper(depth)) return false;
        ++p_;  // '['
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            // The element is created first and then filled in place, so nothing is moved
            // afterwards. The vector can only reallocate between elements, when no reference to
            // one is in use.
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skip_space();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            return unexpected();
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Four hexadecimal digits after "\u" at `at`, or -1.
    long hex4(const char* at) const {
        // The limit is the end of the whole text, not of the string. A closing quote is no
        // hexadecimal digit, so an escape cut short by it still gives -1.
        if (end_ - at < 4) return -1;
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(at[i]);
            if (d < 0) return -1;
            // For "00e9" the value runs 0, 0, 14, 233.
            v = v * 16 + d;
        }
        return v;
    }

    // The string at p_ (its opening quote); the line is valid UTF-8 already. Its end is found
    // first, so a string that never ends costs nothing, and a plain one is one exact copy.
    bool string(std::string& out) {
        // The first pass finds the closing quote and notes whether there are escapes; the second
        // decodes them. The cursor reaches the byte after the quote only on success.
        const char* const open = p_;
        const char* q = open + 1;
        bool escapes = false;
        for (;; ++q) {
            if (q == end_) return fail_at(open, "a string that is never closed");
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') break;
            if (c < 0x20) {
                p_ = q;
                return fail_at(q, fmt::format("control character U+{:04X} in a string must be escaped", c));
            }
            if (c == '\\') {
                escapes = true;
                // Steps over the byte after a backslash, so that an escaped quote does not end the
                // string. It also guarantees that each backslash has a byte after it before the
                // closing quote, which the second pass relies on.
                if (++q == end_) return fail_at(open, "a string that is never closed");
            }
        }
        const char* const close = q;
        if (!escapes) {
            out.assign(open + 1, close);
            p_ = close + 1;
            return true;
        }
        out.reserve(std::size_t(close - open - 1));
        for (const char* r = open + 1; r < close;) {
            const char* run = r;
            while (r < close && *r != '\\') ++r;
            out.append(run, r);
            if (r == close) break;
            const char e = r[1];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const long hi = hex4(r + 2);
                    if (hi < 0) return fail_at(r, "\\u must be followed by four hexadecimal digits");
                    std::uint32_t cp = static_cast<std::uint32_t>(hi);
                    if (hi >= 0xDC00 && hi <= 0xDFFF) return fail_at(r, "a low surrogate \\u without a high one before it");
                    if (hi >= 0xD800 && hi <= 0xDBFF) {
                        // The second half must start right after the first one's six bytes and lie
                        // wholly before the closing quote.
                        const long lo = (close - (r + 6) >= 6 && r[6] == '\\' && r[7] == 'u') ? hex4(r + 8) : -1;
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail_at(r, "a high surrogate \\u without a low one after it");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((static_cast<std::uint32_t>(hi) - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
                        // Skips the first half of the pair; the step shared with single escapes
                        // then skips the second.
                        r += 6;
                    }
                    append_utf8(out, static_cast<char32_t>(cp));
                    r += 6;
                    // Goes straight to the next run, past the two-byte step meant for the short
                    // escapes.
                    continue;
                }
                default: return fail_at(r, "invalid escape in a string");
            }
            r += 2;
        }
        p_ = close + 1;
        return true;
    }

    // Checks the JSON grammar by hand before converting, because strtod would also take forms that
    // JSON forbids, such as hexadecimal or "inf".
    bool number(Json& out) {
        const char* const start = p_;
        const char* q = p_;
        auto digits = [&] {
            const char* from = q;
            while (q != end_ && *q >= '0' && *q <= '9') ++q;
            return q != from;
        };
        const bool negative = q != end_ && *q == '-';
        if (negative) ++q;
        if (q == end_ || *q < '0' || *q > '9') {
            p_ = q;
            return unexpected();
        }
        // Nothing may follow a leading zero in the integer part: "012" is read as 0, and the "1"
        // is then rejected by the caller.
        if (*q == '0') ++q;
        else digits();
        bool integer = true;
        if (q != end_ && *q == '.') {
            // A fraction or an exponent makes the value a double even when it is whole, so 1.0 and
            // 1e3 are not stored as integers.
            integer = false;
            ++q;
            if (!digits()) {
                p_ = q;
                return fail_at(q, "a digit must follow the decimal point");
            }
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            integer = false;
            ++q;
            if (q != end_ && (*q == '+' || *q == '-')) ++q;
            if (!digits()) {
                p_ = q;
                return fail_at(q, "a digit must follow the exponent");
            }
        }
        p_ = q;
        if (integer) {
            // An integer that fits in 64 bits stays one: unsigned, or signed when negative.
            const char* const first_digit = start + (negative ? 1 : 0);
            if (const auto magnitude = parse_decimal(std::string_view(first_digit, std::size_t(q - first_digit)))) {
                if (!negative) {
                    out = *magnitude;
                    return true;
                }
                if (*magnitude <= std::uint64_t(INT64_MAX) + 1) {
                    // The magnitude 9223372036854775808 has no positive int64 form to negate, so
                    // INT64_MIN is chosen directly.
                    out = *magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
                    return true;
                }
            }
        }
        // Integers outside the 64-bit ranges arrive here too and lose precision:
        // 18446744073709551616 becomes a double.
        const double d = read_double(start, q);
        // 1e999 overflows to infinity and is refused, while a tiny number such as 1e-999 passes as
        // zero.
        if (!std::isfinite(d)) return fail_at(start, "the number is too large for a double");
        out = d;
        return true;
    }

    static double read_double(const char* from, const char* to) {
        // The decimal point that strtod expects depends on the locale, so a "C" locale is made
        // once and kept for every later call.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const std::string text(from, to);  // strtod wants the end marked
        return strtod_l(text.c_str(), nullptr, c_locale);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    // Set before a reading function returns false, and meaningful only then.
    std::string error_;
};

}  // namespace

// The view is needed only during the call, as the result owns copies of its strings.
Result<Json> parse_json(std::string_view text) { return Reader(text).read(); }

namespace {

// Where serialised text goes: into a string, or only counted (to size the string first, so a
// long reply is built in one exact block).
struct TextOut {
    std::string& text;
    void put(char c) { text += c; }
    void put(std::string_view s) { text.append(s); }
};
// Must offer the same put calls as TextOut, since the same template code runs with either.
struct CountOut {
    std::size_t n = 0;
    void put(char) { ++n; }
    void put(std::string_view s) { n += s.size(); }
};

template <class Out>
void write_string(Out& out, std::string_view text) {
    // Declared outside the branch because `text` may point into it until the end of the function.
    std::string repaired;
    if (!is_valid_utf8(text)) {  // window titles and paths may come from outside as any bytes
        repaired = utf8_lossy(text);
        text = repaired;
    }
    out.put('"');
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Plain bytes are copied in runs: for a"b the calls put a, then the escaped quote, then b
        // after the loop.
        out.put(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out.put("\\\""); break;
            case '\\': out.put("\\\\"); break;
            case '\b': out.put("\\b"); break;
            case '\t': out.put("\\t"); break;
            case '\n': out.put("\\n"); break;
            case '\f': out.put("\\f"); break;
            case '\r': out.put("\\r"); break;
            default: out.put(fmt::format("\\u{:04x}", c));
        }
    }
    out.put(text.substr(plain));
    out.put('"');
}

// `indent` < 0 writes compactly; otherwise members and elements stand on lines of their own.
template <class Out>
void write_value(Out& out, const Json& value, int indent, int depth) {
    auto line_break = [&](int level) {
        out.put('\n');
        // An indent of 2 at level 2 gives four blanks.
        for (int i = 0; i < indent * level; ++i) out.put(' ');
    };
    switch (value.type()) {
        case Json::value_t::boolean: out.put(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_integer: out.put(fmt::format_int(value.get<std::int64_t>()).str()); return;
        case Json::value_t::number_unsigned: out.put(fmt::format_int(value.get<std::uint64_t>()).str()); return;
        case Json::value_t::number_float: out.put(json_double_text(value.get<double>())); return;
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array:
        case Json::value_t::object: {
            const bool is_object = value.is_object();
            out.put(is_object ? '{' : '[');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.put(',');
                first = false;
                if (indent >= 0) line_break(depth + 1);
                if (is_object) {
                    write_string(out, it.key());
                    out.put(indent >= 0 ? ": " : ":");
                }
                write_value(out, it.value(), indent, depth + 1);
            }
            // An empty array or object gets no line break, so it stays [] or {} in indented text
            // too.
            if (indent >= 0 && !first) line_break(depth);
            out.put(is_object ? '}' : ']');
            return;
        }
        default: out.put("null"); return;
    }
}

// Walks the value twice, trading the time of a second pass for a single allocation.
std::string write_sized(const Json& value, int indent) {
    CountOut count;
    write_value(count, value, indent, 0);
    std::string text;
    text.reserve(count.n + 1);  // room for the line feed a reply gets
    TextOut out{text};
    write_value(out, value, indent, 0);
    return text;
}

}  // namespace

// Line feeds inside strings are escaped and none is added between tokens, which serve() depends
// on, because it ends each reply with one.
std::string write_json(const Json& value) { return write_sized(value, -1); }

// The result spans several lines, so it does not suit the line-based replies.
std::string write_json_pretty(const Json& value) { return write_sized(value, 2); }

}  // namespace veltrane::mcp
