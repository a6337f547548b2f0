#pragma once
// The state of one server run: its folder and the images the tools made.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"

namespace veltrane::mcp {

namespace fs = std::filesystem;

// One image of the session; its pixels live in the PNG at `path`.
struct SessionImage {
    fs::path path;
    std::string origin;
    float scale = 1.0f;  // full-resolution pixels per preview pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mark_reference = 0;
};

// The pixels of a recently used session image, valid while its PNG is the file that was written
// (same file, size and modification time).
struct CachedPixels {
    std::uint32_t id = 0;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_s = 0, mtime_ns = 0;
    std::shared_ptr<const Image> image;
};

struct McpSession {
    fs::path work_dir;
    std::map<std::uint32_t, SessionImage> images;
    std::uint32_t last_id = 0;
    // The two most recently used images' pixels (annotate goes back to the same original again
    // and again), so that they are not decoded from their PNG each time; newest last.
    std::vector<CachedPixels> pixels;
};

// "mcp" in the application-support folder.
fs::path session_folder();

}  // namespace veltrane::mcp
