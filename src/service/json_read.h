#pragma once
// Reading the JSON documents of the service and the updater: a parser with a nesting limit that
// can refuse repeated member names, and readers of typed members whose errors are
// "missing field `{}`" and "invalid type: {found}, expected {wanted} for `{}`".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace veltrane {

// Documents nested deeper than this are refused while parsing.
inline constexpr int kMaxJsonDepth = 64;

enum class DuplicateKeys {
    LastWins,  // a repeated member replaces the earlier one
    Refuse,    // a repeated member fails the parse ("duplicate field `{}`")
};

// Parses a whole document. Failures carry the JSON reader's error text.
Result<nlohmann::json> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::LastWins);

// Fails with "invalid type: {found}, expected {what}" unless the value is an object.
Status json_expect_object(const nlohmann::json& value, std::string_view what);

// A member of an object: nothing when it is absent, an error when it has another type (or when
// `object` is not an object).
Result<std::optional<std::string>> json_optional_string(const nlohmann::json& object, std::string_view name);
Result<std::optional<std::uint64_t>> json_optional_u64(const nlohmann::json& object, std::string_view name);

// As above, and "missing field `{}`" when the member is absent.
Result<std::string> json_required_string(const nlohmann::json& object, std::string_view name);
Result<std::uint64_t> json_required_u64(const nlohmann::json& object, std::string_view name);

}  // namespace veltrane
