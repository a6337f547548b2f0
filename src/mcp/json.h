#pragma once
// JSON values of the MCP server: numbers are unsigned / signed 64-bit integers or doubles, objects
// keep their members in ascending byte order of the keys (std::map), one value per key.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace veltrane::mcp {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects that a message may have.
inline constexpr int MAX_JSON_DEPTH = 127;

// Parses exactly one JSON value (JSON white space around it allowed). A repeated key keeps its
// last value. The error's message describes what is wrong.
Result<Json> parse_json(std::string_view text);

// Compact text: no white space between tokens, members in key order, only the escapes JSON
// needs, doubles in their shortest round-trip form. Never holds a line feed.
std::string write_json(const Json& value);

// Indented by two blanks per level, "key": value, no line end after the last brace.
std::string write_json_pretty(const Json& value);

}  // namespace veltrane::mcp
