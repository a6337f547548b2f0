#pragma once
// The state of one server run: its folder and the images the tools made.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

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

struct McpSession {
    fs::path work_dir;
    std::map<std::uint32_t, SessionImage> images;
    std::uint32_t last_id = 0;
};

// "mcp" in the application-support folder.
fs::path session_folder();

}  // namespace veltrane::mcp
