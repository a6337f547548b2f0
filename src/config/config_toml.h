#pragma once
// The settings file's text: reading a TOML document into a Config and writing the fixed layout.
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace veltrane {

// The two comment lines and the empty line that open every saved file (142 bytes).
extern const std::string_view CONFIG_HEADER;

// Reads TOML text (valid UTF-8) into a Config: missing tables and keys take their defaults, unknown
// keys are ignored. A syntax error or a value of the wrong kind fails with a report naming the line
// and column, showing the line with a caret, and ending with the reason. `source` names the text.
Result<Config> parse_config_text(std::string_view text, std::string_view source);

// The whole file for `config`: the header, then every key of every table in the fixed layout.
std::string format_config(const Config& config);

}  // namespace veltrane
