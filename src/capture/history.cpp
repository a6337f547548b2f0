#include "capture/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "capture/screenshot.h"
#include "image/codec.h"

namespace veltrane {

fs::path history_dir() { return app_support_dir() / "history"; }

void prune_history(const fs::path& dir, std::size_t keep) {
    std::error_code ec;
    // Opened just to see whether the folder can be listed; if not, there is nothing to prune.
    fs::directory_iterator probe(dir, ec);
    if (ec) return;
    auto entries = history_png_entries(dir);
    if (entries.size() <= keep) return;
    // Names run from year to millisecond at fixed width, so name order is time order and the
    // oldest come first.
    sort_paths(entries);
    // The early return above keeps this subtraction from wrapping. With 12 entries and keep 10,
    // the first two go.
    for (std::size_t i = 0; i < entries.size() - keep; ++i) history_remove(entries[i]);
}

namespace {

// A history file's name: the local time to the millisecond.
constexpr std::string_view kHistoryName = "%Y%m%d-%H%M%S-%3f";

Result<fs::path> history_add_named(const Image& image, const std::string& stem) {
    const fs::path dir = history_dir();
    if (Status st = create_folder(dir); !st) return std::unexpected(st.error());
    fs::path png = dir / (stem + ".png");
    if (auto st = write_png_file(image, png); !st) return std::unexpected(st.error());
    prune_history(dir);
    return png;
}

}  // namespace

Result<fs::path> history_add(const Image& image, SystemTime now) {
    return history_add_named(image, format_local_time(now, kHistoryName));
}

Result<fs::path> history_add_png(std::string_view bytes, SystemTime now) {
    const fs::path dir = history_dir();
    if (Status st = create_folder(dir); !st) return std::unexpected(st.error());
    fs::path png = dir / (format_local_time(now, kHistoryName) + ".png");
    if (auto st = replace_regular_file(png, bytes); !st) return std::unexpected(st.error());
    prune_history(dir);
    return png;
}

Result<fs::path> history_add(const Image& image) {
    return history_add_named(image, format_local_time(wall_clock_now(), kHistoryName));
}

fs::path history_side_file(const fs::path& png, std::string_view extension) {
    fs::path p = png;
    p.replace_extension(fs::path(std::string(extension)));
    return p;
}

// Errors are ignored, as a picture without a link has no side files. The picture goes first: once
// it is gone the entry is no longer listed, even if a side file stays behind.
void history_remove(const fs::path& png) {
    std::error_code ec;
    fs::remove(png, ec);
    fs::remove(history_side_file(png, "url"), ec);
    fs::remove(history_side_file(png, "expires"), ec);
}

// Leaves the iterator past the file it returns, so the next call goes on from there.
std::optional<fs::path> next_png_in_listing(fs::directory_iterator& it) {
    std::error_code ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& p = it->path();
        // The comparison is case-sensitive: "a.PNG" is not listed.
        if (p.extension() == ".png") {
            // Copied because p refers into the iterator's current entry, which the increment
            // replaces.
            fs::path found = p;
            it.increment(ec);
            // The file already found is still returned; the end iterator makes the next call
            // report nothing.
            if (ec) it = fs::directory_iterator();
            return found;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> history_png_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    while (auto p = next_png_in_listing(it)) out.push_back(std::move(*p));
    return out;
}

void sort_paths(std::vector<fs::path>& paths) { std::sort(paths.begin(), paths.end()); }

LinkExpiry parse_link_expiry(std::string_view text) {
    auto t = trim_ws(text);
    if (t == "never") return {true, std::nullopt};
    // Empty or malformed text gives no time and is not kept, which callers can tell apart from
    // "never".
    return {false, parse_rfc3339(t)};
}

std::string format_link_expiry(SystemTime t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    // Rounds down, not toward zero, so the fraction is not negative before 1970 either.
    auto whole = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - whole).count();
    SystemTime at_second{duration_cast<SystemTime::duration>(whole)};
    std::string out = format_local_time(at_second, "%Y-%m-%dT%H:%M:%S");
    if (nanos != 0) {
        // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives ".250" and
        // 250500000 gives ".250500".
        if (nanos % 1000000 == 0) out += fmt::format(".{:03d}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06d}", nanos / 1000);
        else out += fmt::format(".{:09d}", nanos);
    }
    std::string z = format_local_time(at_second, "%z");  // "+0200"
    // strftime leaves out the colon that parse_rfc3339 requires, so "+0200" becomes "+02:00".
    if (z.size() == 5) return out + z.substr(0, 3) + ":" + z.substr(3);
    return out + z;
}

namespace {

std::optional<std::string> read_text(const fs::path& p) {
    auto text = read_file_capped(p, std::uint64_t(1) << 20);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

// Each side file is written whole beside its place and renamed over it, so a viewer never reads
// half a link; "expires" goes first, so a link that shows up already has its expiry.
void write_history_link(const fs::path& png, std::string_view link, std::optional<SystemTime> quick_expiry) {
    (void)replace_regular_file(history_side_file(png, "expires"), quick_expiry ? format_link_expiry(*quick_expiry) : "never");
    (void)replace_regular_file(history_side_file(png, "url"), link);
}

// Has no error result: a part that cannot be read leaves its default, and the rest is still filled
// in.
HistoryEntry read_history_entry(const fs::path& png) {
    HistoryEntry e;
    e.path = png;
    if (auto link = read_text(history_side_file(png, "url")); link && is_valid_utf8(*link))
        e.link = std::string(trim_ws(*link));
    struct stat st{};
    if (::stat(png.c_str(), &st) == 0) {
        using namespace std::chrono;
        e.captured = SystemTime(duration_cast<SystemTime::duration>(seconds(st.st_mtim.tv_sec) +
                                                                     nanoseconds(st.st_mtim.tv_nsec)));
    } else {
        // Without a modification time the entry counts as captured now.
        e.captured = std::chrono::system_clock::now();
    }
    // A missing file is read as empty text, so the entry is neither kept nor given an expiry.
    auto expiry = parse_link_expiry(read_text(history_side_file(png, "expires")).value_or(""));
    e.kept = expiry.kept;
    e.expires = expiry.expires;
    return e;
}

}  // namespace veltrane
