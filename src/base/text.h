#pragma once
// Text helpers: Unicode White_Space trimming and UTF-8 checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// True for the 25 code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes leading and trailing White_Space code points. Input must be valid UTF-8;
// bytes that do not decode are treated as non-space.
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);
// True when the text is empty or holds only White_Space.
bool is_blank(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Replaces each maximal invalid sequence with U+FFFD, as the WHATWG decoder does.
std::string utf8_lossy(std::string_view s);

// Decodes one code point at s[i]; returns nullopt for an invalid sequence. Advances i on success.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// ASCII case helpers.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// The text in double quotes, escaped as a debug print shows a string: \" \\ \t \r \n and \0, other
// control characters and the invisible ones (line and paragraph separators, zero-width and
// direction marks, the byte-order mark) as \u{hex}, a byte that is not UTF-8 as \xhh.
std::string quote_debug(std::string_view s);

// The parts in order with `separator` between each two.
std::string join_text(const std::vector<std::string>& parts, std::string_view separator);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// A whole number written in decimal: the text trimmed of White_Space, digits with one optional
// leading "+". Nothing for any other text or for a number that does not fit in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The seconds of a capture delay typed by the user: parse_decimal's number, returned only when it
// is from 1 to 600.
std::optional<std::uint32_t> parse_u32_text(std::string_view text);

}  // namespace veltrane
