#pragma once
// The "Recent screenshots" list: its entries read from the history folder, the filter tabs, the
// columns of tiles, the day groups and the status of each tile's link.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "capture/history.h"
#include "config/config.h"
#include "image/image.h"

namespace veltrane::viewer {

namespace fs = std::filesystem;

inline constexpr int QUICK_LINK_DAYS = 3;

// The history folder's captures, newest first: the PNG names are capture times, so the order is
// the reverse path order (modification times play no part). A folder that cannot be listed gives
// an empty list.
std::vector<HistoryEntry> load_history(const fs::path& dir);

// "{base}/dashboard" while signed in (the account's token is not blank), else nothing.
std::optional<std::string> dashboard_link(const Config& config);

enum class HistoryFilter { All = 0, OnThisComputer = 1, Uploaded = 2 };
// An empty link counts as a link.
bool filter_admits(HistoryFilter filter, const HistoryEntry& entry);

// One row of the list as the window holds it: `origin` is the entry's position in the list as it
// was loaded, which the thumbnail loader's messages name even after earlier rows were deleted.
struct HistoryItem {
    HistoryEntry entry;
    std::size_t origin = 0;
};

std::vector<HistoryItem> make_history_items(std::vector<HistoryEntry> entries);

// Rows keep their loading order (deletions only remove), so the row of an origin is found by
// search; nothing when it was deleted or never existed.
template <class Item>
Item* item_by_origin(std::vector<Item>& items, std::size_t origin) {
    std::size_t lo = 0, hi = items.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (items[mid].origin < origin) lo = mid + 1;
        else hi = mid;
    }
    return lo < items.size() && items[lo].origin == origin ? &items[lo] : nullptr;
}

struct FilterCounts {
    std::size_t all = 0, local = 0, uploaded = 0;
    bool operator==(const FilterCounts&) const = default;
};
template <class Item>
FilterCounts filter_counts(const std::vector<Item>& items) {
    FilterCounts c;
    for (const auto& it : items) {
        ++c.all;
        if (it.entry.link) ++c.uploaded;
        else ++c.local;
    }
    return c;
}

// What the thumbnails of the list may take together (their pixels, once as a texture), beyond
// the tiles in view, which always get theirs.
inline constexpr std::uint64_t THUMBNAIL_BUDGET = std::uint64_t(32) << 20;
// The rows that keep a thumbnail, most wanted first: those in view [first, end), then outward
// from the view, the next row below before the next above; cut before the row whose
// `bytes_each` would pass `budget`, though never inside the view.
std::vector<std::size_t> thumbnail_rows(std::size_t count, std::size_t first, std::size_t end, std::uint64_t bytes_each,
                                        std::uint64_t budget);

// Tiles are at least 220 wide, 14 apart, unless one column is all that fits.
struct ColumnLayout {
    int columns = 1;
    float tile_width = 0;
    bool operator==(const ColumnLayout&) const = default;
};
ColumnLayout history_columns(float available_width);
// The rounded 0.62 × width: the image area plus its 8-point top margin.
float tile_picture_band(float tile_width);
inline float tile_height(float tile_width) { return tile_picture_band(tile_width) + 82.0f; }

// A calendar date as the capture's local time has it.
std::chrono::year_month_day local_date(SystemTime t);
// "Today", "Yesterday", the weekday for 2 to 6 days back, else "Mar 5" this year or
// "Mar 5, 2023" (a date in the future too).
std::string day_heading(std::chrono::year_month_day date, std::chrono::year_month_day today);

// Runs of consecutive rows that fall on one calendar date.
struct DayGroup {
    std::chrono::year_month_day date;
    std::vector<std::size_t> rows;  // indices into the visible rows
};
std::vector<DayGroup> day_groups(const std::vector<std::chrono::year_month_day>& dates);

// A colour pair, light theme first, as 0xRRGGBB.
struct ThemedColour {
    std::uint32_t light = 0, dark = 0;
    bool operator==(const ThemedColour&) const = default;
};

struct TileStatus {
    std::string text;
    ThemedColour colour;
    bool works = false;  // the link can be copied and is worth keeping
    bool local = false;  // "This computer": the pill has a neutral fill
    bool operator==(const TileStatus&) const = default;
};
// Decided at every frame from the time left until a quick link expires.
TileStatus tile_status(const HistoryEntry& entry, SystemTime now);

// The link without a leading "https://", then without a leading "http://".
std::string_view display_link(std::string_view link);

// The tab label with its count: "All  12".
std::string filter_tab_text(std::string_view label, std::size_t count);

}  // namespace veltrane::viewer
