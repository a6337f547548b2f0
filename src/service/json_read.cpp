/*
 * Parses JSON text into a document and reads typed members out of it, returning errors as values
 * instead of letting the library's exceptions out. The parser watches nesting and, on request,
 * repeated names through a callback that runs while the text is read. The member readers share one
 * lookup: the optional ones tell an absent member from a wrong type, and the required ones turn
 * absence into an error.
 */
#include "service/json_read.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace veltrane {

using nlohmann::json;

namespace {

// nlohmann's messages start with "[json.exception.kind.nnn] "; the rest is the reader's text.
std::string json_error_text(const std::exception& e) {
    std::string_view w = e.what();
    if (w.starts_with("[json.exception.")) {
        if (auto close = w.find("] "); close != std::string_view::npos) w.remove_prefix(close + 2);
    }
    return std::string(w);
}

const char* type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        // The parser stores integers without a minus sign as number_unsigned, which leaves this
        // kind for values such as -5.
        case json::value_t::number_integer: return "a negative integer";
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a floating point number";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "a value";
    }
}

Error wrong_type(const json& found, std::string_view wanted, std::string_view name) {
    return Error(fmt::format("invalid type: {}, expected {} for `{}`", type_name(found), wanted, name));
}

// The member, nullptr when absent, or the error of a value that is not an object.
Result<const json*> member(const json& object, std::string_view name) {
    // The type is checked first, so a reply that is an array or a number gives an error instead of
    // looking like an object without the member. The returned pointer refers into `object` and is
    // valid only while that document lives unchanged.
    if (auto ok = json_expect_object(object, "an object"); !ok) return std::unexpected(ok.error());
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

template <class T>
Result<T> required(Result<std::optional<T>> v, std::string_view name) {
    // An error from the optional reader goes through unchanged; only a successful read that found
    // nothing becomes the missing-field error.
    if (!v) return std::unexpected(v.error());
    if (!*v) return failf("missing field `{}`", name);
    return std::move(**v);
}

}  // namespace

Result<json> parse_json(std::string_view text, DuplicateKeys duplicates) {
    // Member names seen in each object that is open, innermost last (only when refusing repeats).
    std::vector<std::set<std::string>> open_objects;
    // Holds the first repeated name. It is reported after the parse has finished, so a syntax or
    // nesting error elsewhere in the text takes precedence.
    std::string repeated;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        // Throwing is what ends the parse early; returning false would only discard the value and
        // read on. The catch below turns the exception into an ordinary error.
        if (depth > kMaxJsonDepth)
            throw std::runtime_error(fmt::format("the document is nested more than {} levels deep", kMaxJsonDepth));
        if (duplicates == DuplicateKeys::Refuse) {
            switch (event) {
                case json::parse_event_t::object_start: open_objects.emplace_back(); break;
                case json::parse_event_t::object_end:
                    if (!open_objects.empty()) open_objects.pop_back();
                    break;
                case json::parse_event_t::key:
                    // insert reports false in `second` when the name is already in the set. Only
                    // the innermost open object is consulted, so {"a":{"a":1}} is accepted and
                    // {"a":1,"a":2} is refused.
                    if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                        repeated.empty())
                        repeated = parsed.get<std::string>();
                    break;
                default: break;
            }
        }
        return true;
    };
    try {
        json parsed = json::parse(text.begin(), text.end(), callback);
        if (!repeated.empty()) return failf("duplicate field `{}`", repeated);
        return parsed;
    } catch (const std::exception& e) {
        return fail(json_error_text(e));
    }
}

Status json_expect_object(const json& value, std::string_view what) {
    if (!value.is_object()) return failf("invalid type: {}, expected {}", type_name(value), what);
    return {};
}

Result<std::optional<std::string>> json_optional_string(const json& object, std::string_view name) {
    auto m = member(object, name);
    if (!m) return std::unexpected(m.error());
    if (!*m) return std::nullopt;
    // A member that is present but null is a wrong type, not an absent one: {"email":null} gives
    // "invalid type: null, expected a string for `email`".
    if (!(*m)->is_string()) return fail(wrong_type(**m, "a string", name));
    return (*m)->get<std::string>();
}

Result<std::optional<std::uint64_t>> json_optional_u64(const json& object, std::string_view name) {
    auto m = member(object, name);
    if (!m) return std::unexpected(m.error());
    if (!*m) return std::nullopt;
    // Nothing is converted: 15 is accepted, while -1, 15.0 and "15" are all refused.
    if (!(*m)->is_number_unsigned()) return fail(wrong_type(**m, "an unsigned 64-bit integer", name));
    return (*m)->get<std::uint64_t>();
}

Result<std::string> json_required_string(const json& object, std::string_view name) {
    return required(json_optional_string(object, name), name);
}

Result<std::uint64_t> json_required_u64(const json& object, std::string_view name) {
    return required(json_optional_u64(object, name), name);
}

}  // namespace veltrane
