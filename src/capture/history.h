#pragma once
// The history folder: the newest captures as PNG files, each with optional side files that hold
// its upload link ("url") and when that link expires ("expires").
//
// The viewer windows read entries with read_history_entry(); the upload worker writes the side
// files with write_history_link().
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "image/image.h"

namespace veltrane {

namespace fs = std::filesystem;

inline constexpr std::size_t HISTORY_KEEP = 100;

// "history" in the application-support folder; not created here.
fs::path history_dir();

// Writes the image as "<local time %Y%m%d-%H%M%S-%3f>.png" into the history folder (created with
// its parents), replacing a file of the same name, then prunes the folder to HISTORY_KEEP
// entries. Returns the new PNG's path.
Result<fs::path> history_add(const Image& image);
Result<fs::path> history_add(const Image& image, SystemTime now);
// The same for a PNG already encoded.
Result<fs::path> history_add_png(std::string_view png, SystemTime now);

// Deletes the PNG and its "url" and "expires" side files; every error is ignored.
void history_remove(const fs::path& png);

// The next entry of a listing whose extension is exactly "png"; entries that cannot be read are
// skipped. nullopt at the end of the listing.
std::optional<fs::path> next_png_in_listing(fs::directory_iterator& it);
// Every such entry of a folder, in listing order; nothing when the folder cannot be listed.
std::vector<fs::path> history_png_entries(const fs::path& dir);

// Ascending path order, component by component, bytewise.
void sort_paths(std::vector<fs::path>& paths);

// Deletes the oldest entries (with their side files) beyond `keep`. Never fails.
void prune_history(const fs::path& dir, std::size_t keep = HISTORY_KEEP);

// The side file of an entry: the PNG's path with the extension replaced ("url", "expires").
fs::path history_side_file(const fs::path& png, std::string_view extension);

// What an "expires" file says.
struct LinkExpiry {
    bool kept = false;                  // "never": the account keeps the upload
    std::optional<SystemTime> expires;  // the moment a quick link expires
    bool operator==(const LinkExpiry&) const = default;
};
// Trims the text; "never" means kept, otherwise an RFC 3339 time; anything else says nothing.
LinkExpiry parse_link_expiry(std::string_view text);
// RFC 3339 in local time with the offset as "+HH:MM"; seconds carry a fraction (3, 6 or 9
// digits, the fewest that are exact) only when the sub-second part is not zero.
std::string format_link_expiry(SystemTime t);

// Writes the "url" file (the bare link) and the "expires" file ("never" when `quick_expiry` is
// empty, else its time). Write errors are ignored: the upload counts as done all the same.
void write_history_link(const fs::path& png, std::string_view link, std::optional<SystemTime> quick_expiry);

// One capture as the history window shows it.
struct HistoryEntry {
    fs::path path;
    std::optional<std::string> link;  // the trimmed "url" file, when it reads as UTF-8 text
    SystemTime captured;              // the PNG's modification time (now when unreadable)
    std::optional<SystemTime> expires;
    bool kept = false;
};
HistoryEntry read_history_entry(const fs::path& png);

}  // namespace veltrane
