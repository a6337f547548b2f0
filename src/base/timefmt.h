#pragma once
// Local and UTC time as text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

using SystemTime = std::chrono::system_clock::time_point;

// strftime-style formatting in local time. Besides strftime's own fields, "%3f" gives the
// milliseconds (3 digits).
std::string format_local_time(SystemTime t, std::string_view pattern);
std::string format_utc_time(SystemTime t, std::string_view pattern);

// The current local time as "%Y-%m-%d %H:%M:%S", the prefix of every log line.
std::string log_timestamp();

// RFC 3339 with a numeric offset or Z; fractional seconds accepted.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// "2026-12-19T10:00:00Z" style, UTC, whole seconds.
std::string format_rfc3339_utc(SystemTime t);

// Seconds since the Unix epoch (negative before it).
std::int64_t unix_seconds(SystemTime t);

}  // namespace veltrane
