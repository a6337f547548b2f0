#pragma once
// Local and UTC time as text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

using SystemTime = std::chrono::system_clock::time_point;

// The wall clock as seconds since the Unix epoch and milliseconds. A clock time_point counts
// nanoseconds in 64 bits and wraps in 2262; this reads the clock in seconds.
struct WallTime {
    std::int64_t seconds = 0;
    int millis = 0;  // 0 to 999
};
WallTime wall_clock_now();
// Seconds since the Unix epoch now.
std::int64_t unix_seconds_now();

// strftime-style formatting in local time. Besides strftime's own fields, "%3f" gives the
// milliseconds (3 digits).
std::string format_local_time(SystemTime t, std::string_view pattern);
std::string format_utc_time(SystemTime t, std::string_view pattern);
std::string format_local_time(WallTime t, std::string_view pattern);

// The current local time as "%Y-%m-%d %H:%M:%S", the prefix of every log line.
std::string log_timestamp();

// RFC 3339 with a numeric offset or Z; fractional seconds accepted.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// "2026-12-19T10:00:00Z" style, UTC, whole seconds.
std::string format_rfc3339_utc(SystemTime t);

// Seconds since the Unix epoch (negative before it).
std::int64_t unix_seconds(SystemTime t);

}  // namespace veltrane
