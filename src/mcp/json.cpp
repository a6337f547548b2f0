/*
 * Turns text into a Json tree and back. parse_json feeds the library's event reader into
 * DomBuilder, which grows the tree itself so that it can stop at the depth limit; write_json and
 * write_json_pretty share one recursive writer and differ only in the indent they pass. The depth
 * limit also bounds that writer's recursion for values that were parsed.
 */
#include "mcp/json.h"

#include <vector>

#include <fmt/format.h>

#include "annotate/annotation_json.h"
#include "base/text.h"

namespace veltrane::mcp {

namespace {

// The reader's description without its "[json.exception.…] " tag, and short: it quotes what it
// read last, which may be most of a very long line.
std::string describe(std::string_view what) {
    constexpr std::size_t MAX_BYTES = 240;
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.size() <= MAX_BYTES) return std::string(what);
    // what[cut] is the first byte dropped; if it continues a character, the cut moves back to that
    // character's start: a three-byte one at 239 to 241 moves it from 240 to 239.
    std::size_t cut = MAX_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    return std::string(what.substr(0, cut)) + "…";
}

// Builds the value from the reader's events, refusing a nesting deeper than MAX_JSON_DEPTH.
class DomBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::string error;

    // The handlers return false to stop the reader; put never gives null, so a plain value never
    // stops it.
    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)) != nullptr; }
    bool string(string_t& v) { return put(Json(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        // Kept until the value arrives. One key is enough for nested objects, because a container
        // is placed under its key before the first inner key overwrites it.
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = describe(ex.what());
        return false;
    }

private:
    // The open containers, outermost first, as pointers into root. They stay valid because a
    // container gains members only while it is last, when the ones inside it are closed and
    // popped.
    std::vector<Json*> stack_;
    std::string key_;

    // Places a value as the root, an array element or the member under key_, and returns its final
    // address, which open pushes.
    Json* put(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Json& slot = top[key_];  // a repeated key: the last value wins
        slot = std::move(v);
        return &slot;
    }
    bool open(Json&& v) {
        // Checked before the container is placed: the 127th opens with 126 on the stack, the 128th
        // finds 127 and is refused.
        if (stack_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) {
            error = "nesting deeper than 127 levels";
            return false;
        }
        stack_.push_back(put(std::move(v)));
        return true;
    }
    bool close() {
        // Never empty here: the reader sends an end only for a container whose start was accepted.
        stack_.pop_back();
        return true;
    }
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
    // The reader stops at a NUL as if the text ended there: what follows would go unread.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return failf("parse error at line 1, column {}: a NUL byte is not JSON", nul + 1);
    DomBuilder builder;
    bool ok = false;
    try {
        // The final true makes the reader refuse text after the value.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        builder.error = ex.what();
    }
    if (!ok) return fail(builder.error.empty() ? std::string("unreadable JSON") : builder.error);
    return std::move(builder.root);
}

namespace {

void write_string(std::string& out, std::string_view text) {
    // Declared out here because `text` may view it until the end.
    std::string repaired;
    if (!is_valid_utf8(text)) {  // window titles and paths may come from outside as any bytes
        repaired = utf8_lossy(text);
        text = repaired;
    }
    out += '"';
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // As unsigned char, the bytes of multi-byte characters are 0x80 or more and pass
        // unescaped. Runs are copied whole: for a"b, the quote at 1 flushes a, then plain is 2 and
        // the last append adds b.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

// `indent` < 0 writes compactly; otherwise members and elements stand on lines of their own.
void write_value(std::string& out, const Json& value, int indent, int depth) {
    // Call only with an indent of 0 or more: a negative product would become a huge size.
    auto line_break = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (value.type()) {
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += fmt::format_int(value.get<std::int64_t>()).str(); return;
        case Json::value_t::number_unsigned: out += fmt::format_int(value.get<std::uint64_t>()).str(); return;
        case Json::value_t::number_float: out += json_double_text(value.get<double>()); return;
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array:
        case Json::value_t::object: {
            const bool is_object = value.is_object();
            out += is_object ? '{' : '[';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) line_break(depth + 1);
                if (is_object) {
                    write_string(out, it.key());
                    out += indent >= 0 ? ": " : ":";
                }
                write_value(out, it.value(), indent, depth + 1);
            }
            // An empty container has had no line break, so it closes on the same line as {} or [].
            if (indent >= 0 && !first) line_break(depth);
            out += is_object ? '}' : ']';
            return;
        }
        default: out += "null"; return;
    }
}

}  // namespace

// Escaped line feeds and no indent keep the text on one line, which serve needs, since a line feed
// ends each reply.
std::string write_json(const Json& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

std::string write_json_pretty(const Json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

}  // namespace veltrane::mcp
