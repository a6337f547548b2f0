#pragma once
// Marks read from JSON: one object per mark with "type" naming the kind in lower case (or an
// array whose first element is the kind). The reader is strict about kinds, types and required
// members and skips members a mark does not have. Its messages use the usual JSON-binding words
// ("missing field `target`", "invalid type: integer `5`, expected a string").
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "annotate/annotation.h"
#include "base/error.h"

namespace veltrane {

// The list of marks in array order, or the reader's message for the first bad element.
std::expected<std::vector<Annotation>, std::string> parse_annotation_list(const nlohmann::json& value);

// One mark, or the reader's message.
std::expected<Annotation, std::string> deserialize_annotation(const nlohmann::json& value);

// "`annotations` must be a list of shapes like {"type":"callout", ...}" caused by the message.
Error annotations_shape_error(std::string reader_message);

// The nearest 32-bit float; beyond the float range an infinity of the same sign.
float nearest_f32(double value);

// A double as the JSON writer spells it: the shortest decimal text that reads back as the same
// double, with ".0" added when that text would read as an integer ("2.0", "1.5", "1e+300").
std::string json_double_text(double value);

// How a message describes a JSON value it did not expect ("integer `5`", "string \"a\"", "map").
std::string describe_json_value(const nlohmann::json& value);

}  // namespace veltrane
