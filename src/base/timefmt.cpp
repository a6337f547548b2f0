/*
 * Formats points in time through strftime and parses RFC 3339 text back into them. The formatters
 * first break a time into whole seconds and milliseconds, then a std::tm, and share format_tm,
 * which adds a "%3f" field for the milliseconds. Parsing does its own calendar arithmetic through
 * days_from_civil, so the local time zone plays no part in it.
 */
#include "base/timefmt.h"

#include <ctime>

#include <fmt/format.h>

namespace veltrane {

namespace {

std::string format_tm(const std::tm& tm, std::string_view pattern, int millis) {
    // Expand our own "%3f" first, then hand the rest to strftime.
    std::string pat;
    pat.reserve(pattern.size() + 8);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 2 < pattern.size() && pattern[i + 1] == '3' && pattern[i + 2] == 'f') {
            pat += fmt::format("{:03d}", millis);
            i += 2;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            pat += "%%";
            ++i;
        } else {
            pat += pattern[i];
        }
    }
    if (pat.empty()) return {};
    std::string out(pat.size() * 4 + 64, '\0');
    for (;;) {
        std::size_t n = std::strftime(out.data(), out.size(), pat.c_str(), &tm);
        // strftime returns 0 both for a buffer that is too small and for an empty result. The
        // buffer doubles on 0, and the size limit ends the loop for a pattern that really produces
        // nothing.
        if (n > 0 || out.size() > 65536) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

std::pair<std::time_t, int> split(SystemTime t) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    auto secs = ms / 1000;
    auto rem = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow to keep the milliseconds
    // in 0 to 999: -1 ms becomes second -1 plus 999 ms.
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    return {static_cast<std::time_t>(secs), static_cast<int>(rem)};
}

}  // namespace

WallTime wall_clock_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

std::int64_t unix_seconds_now() { return wall_clock_now().seconds; }

std::string format_local_time(WallTime t, std::string_view pattern) {
    const std::time_t secs = static_cast<std::time_t>(t.seconds);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return format_tm(tm, pattern, t.millis);
}

std::string format_local_time(SystemTime t, std::string_view pattern) {
    auto [secs, millis] = split(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return format_tm(tm, pattern, millis);
}

std::string format_utc_time(SystemTime t, std::string_view pattern) {
    auto [secs, millis] = split(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return format_tm(tm, pattern, millis);
}

std::string log_timestamp() { return format_local_time(wall_clock_now(), "%Y-%m-%d %H:%M:%S"); }

std::string format_rfc3339_utc(SystemTime t) { return format_utc_time(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::int64_t unix_seconds(SystemTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

namespace {
// Reads exactly n digits at pos; out is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts the leap day at the end. For 1970-01-01, y is 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
    int Y, M, D, h, m, sec;
    // The length test comes before the direct indexing, so s[4] to s[16] are in range when read.
    if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
        !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Second 60 is allowed for leap seconds and comes out as the first second of the next minute.
    // February passes with 29 here; the next check refuses it outside leap years, so 1900 fails
    // and 2000 passes.
    if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] || h > 23 || m > 59 || sec > 60) return std::nullopt;
    if (M == 2 && D == 29 && !((Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0)) return std::nullopt;
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        std::int64_t scale = 100000000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // ".5" adds 5 * 100000000 ns. After nine digits scale is 0, so further digits are
            // accepted but add nothing.
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00 at
        // +02:00 gives 7200 and becomes 10:00 UTC.
        offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::int64_t secs = days_from_civil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 +
                        m * 60 + sec - offset;
    using namespace std::chrono;
    return SystemTime(duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace veltrane
