#pragma once
// Dated screenshot files in the user's save folder, and the folder and clash-free file creation
// behind them and the history folder.
//
// create_new_file() is what every writer of clock-named files uses (the MCP server's session
// images too): it never replaces an existing file.
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"
#include "image/image.h"

namespace veltrane {

namespace fs = std::filesystem;

// Creates the folder and its missing parents (rwx for everyone, less the file-creation mask).
// Error "couldn't create <dir>" with the system's reason.
Status create_folder(const fs::path& dir);

// Creates "<stem><ext>" in `dir` with O_EXCL and writes `bytes` into it. When that name is
// taken, the next free one of "<stem>-2<ext>", "<stem>-3<ext>", ... is used. Returns the path.
// A file that could not be written whole is removed again.
Result<fs::path> create_new_file(const fs::path& dir, std::string_view stem, std::string_view ext,
                                 std::string_view bytes);
// The same with the file's bytes in pieces, written one after the other.
Result<fs::path> create_new_file(const fs::path& dir, std::string_view stem, std::string_view ext,
                                 std::span<const std::string_view> parts);

// Writes the image as "Screenshot_%Y-%m-%d_%H-%M-%S.png" (local time) into the save folder of the
// settings (defaults when they cannot be read), which is created with its parents first. Two
// saves in the same second give "..._13-05-09.png" and "..._13-05-09-2.png".
Result<fs::path> save_screenshot_copy(const Image& image);
Result<fs::path> save_screenshot_copy(const Image& image, SystemTime now);

}  // namespace veltrane
