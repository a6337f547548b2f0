/*
 * Turns the history folder and the account settings into plain values the "Recent screenshots"
 * window can draw. Entries are loaded once, wrapped with their loading position, then filtered and
 * grouped by date. Layout, headings and link status are computed from arguments such as a width,
 * today's date or the current time, so the same input gives the same answer and nothing here is
 * cached or shared. Row indices handed back refer to the list the caller passed in.
 */
#include "viewer/history_model.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/text.h"
#include "service/connection.h"

namespace veltrane::viewer {

std::vector<HistoryEntry> load_history(const fs::path& dir) {
    std::vector<fs::path> paths = history_png_entries(dir);
    // Ordering happens on the paths before any entry is read, so the entries come out in their
    // final order.
    sort_paths(paths);
    std::reverse(paths.begin(), paths.end());
    std::vector<HistoryEntry> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(read_history_entry(p));
    return out;
}

std::optional<std::string> dashboard_link(const Config& config) {
    if (is_blank(config.account.token)) return std::nullopt;
    return service_base_url(config.account.server) + "/dashboard";
}

bool filter_admits(HistoryFilter filter, const HistoryEntry& entry) {
    switch (filter) {
        case HistoryFilter::All: return true;
        case HistoryFilter::OnThisComputer: return !entry.link.has_value();
        case HistoryFilter::Uploaded: return entry.link.has_value();
    }
    // Reached only by a value outside the enumerators, which then hides nothing.
    return true;
}

std::vector<HistoryItem> make_history_items(std::vector<HistoryEntry> entries) {
    std::vector<HistoryItem> items;
    items.reserve(entries.size());
    // Origins ascend strictly from 0, which the binary search in item_by_origin relies on.
    for (std::size_t i = 0; i < entries.size(); ++i) items.push_back({std::move(entries[i]), i});
    return items;
}

ColumnLayout history_columns(float w) {
    // Each column takes 220 plus a 14 gap, and the last has no gap, hence the added 14. A width of
    // 688 gives 702 / 234 = 3 columns of (688 - 28) / 3 = 220; a width of 100 gives 0, raised to
    // one column of 100.
    const int columns = std::max(1, static_cast<int>(std::floor((w + 14.0f) / 234.0f)));
    const float tile = std::floor((w - static_cast<float>(columns - 1) * 14.0f) / static_cast<float>(columns));
    return {columns, std::max(tile, 1.0f)};
}

float tile_picture_band(float tile_width) { return std::round(0.62f * tile_width); }

std::chrono::year_month_day local_date(SystemTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

std::string day_heading(std::chrono::year_month_day date, std::chrono::year_month_day today) {
    using namespace std::chrono;
    static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Counting through sys_days crosses month ends correctly: 28 Feb 2024 seen on 2 Mar 2024 is 3
    // days back, so "Wednesday". A future date gives a negative count and falls through to the
    // month form.
    const auto days = (sys_days{today} - sys_days{date}).count();
    if (days == 0) return "Today";
    if (days == 1) return "Yesterday";
    if (days >= 2 && days <= 6) return kWeekdays[weekday{sys_days{date}}.c_encoding()];
    const std::string md = fmt::format("{} {}", kMonths[static_cast<unsigned>(date.month()) - 1],
                                       static_cast<unsigned>(date.day()));
    if (date.year() == today.year()) return md;
    return fmt::format("{}, {}", md, static_cast<int>(date.year()));
}

std::vector<DayGroup> day_groups(const std::vector<std::chrono::year_month_day>& dates) {
    std::vector<DayGroup> groups;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        // Only the last group is compared, so dates must arrive with equal ones adjacent; a date
        // that returns later opens a second group.
        if (groups.empty() || groups.back().date != dates[i]) groups.push_back({dates[i], {}});
        groups.back().rows.push_back(i);
    }
    return groups;
}

TileStatus tile_status(const HistoryEntry& entry, SystemTime now) {
    constexpr ThemedColour kMuted{0x71717A, 0xA1A1AA};
    constexpr ThemedColour kGreen{0x22C55E, 0x22C55E};
    constexpr ThemedColour kRed{0xEB3349, 0xEB3349};
    constexpr ThemedColour kAmber{0xF59E0B, 0xF59E0B};
    // The order of the checks decides: no link wins over everything, and a kept link ignores its
    // expiry time.
    if (!entry.link) return {"This computer", kMuted, false, true};
    if (entry.kept) return {"Veltrane Cloud", kGreen, true, false};
    if (entry.expires) {
        const auto r = std::chrono::duration_cast<std::chrono::seconds>(*entry.expires - now).count();
        if (r <= 0) return {"Link expired", kRed, false, false};
        const long long hours = r / 3600;
        if (r >= 86400) {
            // Days round up from whole hours: 25 h gives 48 / 24 = 2 days, 24 h gives 47 / 24 = 1
            // day. Under a day hours round down, but never below 1.
            const long long n = (hours + 23) / 24;
            return {fmt::format("Expires in {} day{}", n, n == 1 ? "" : "s"), kMuted, true, false};
        }
        return {fmt::format("Expires in {} h", std::max(1LL, hours)), kAmber, true, false};
    }
    return {"Uploaded", kGreen, true, false};
}

std::string_view display_link(std::string_view link) {
    if (starts_with(link, "https://")) link.remove_prefix(8);
    if (starts_with(link, "http://")) link.remove_prefix(7);
    return link;
}

std::string filter_tab_text(std::string_view label, std::size_t count) { return fmt::format("{}  {}", label, count); }

std::vector<std::size_t> thumbnail_rows(std::size_t count, std::size_t first, std::size_t end, std::uint64_t bytes_each,
                                        std::uint64_t budget) {
    // End is clamped before first, so end - first below cannot wrap around.
    end = std::min(end, count);
    first = std::min(first, end);
    std::vector<std::size_t> out;
    for (std::size_t i = first; i < end; ++i) out.push_back(i);
    std::uint64_t used = std::uint64_t(end - first) * bytes_each;
    // `below` is the next row to take downward, `above` is one past the next row upward. With 10
    // rows, view [4, 6), 10 bytes each and a budget of 45, the result is 4, 5, 6, 3: row 7 would
    // bring the total to 50.
    std::size_t below = end, above = first;
    while (below < count || above > 0) {
        for (int side = 0; side < 2; ++side) {
            const bool down = side == 0;
            if (down ? below >= count : above == 0) continue;
            if (used + bytes_each > budget) return out;
            used += bytes_each;
            out.push_back(down ? below++ : --above);
        }
    }
    return out;
}

}  // namespace veltrane::viewer
