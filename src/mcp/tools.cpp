#include "mcp/tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "base/text.h"
#include "image/codec.h"

namespace veltrane::mcp {

namespace {

using ToolBody = ToolResult (*)(McpSession&, const Json&);

constexpr std::array<std::pair<std::string_view, ToolBody>, 12> TOOLS{{
    {"take_screenshot", tool_take_screenshot},
    {"list_windows", tool_list_windows},
    {"list_monitors", tool_list_monitors},
    {"open_image", tool_open_image},
    {"list_images", tool_list_images},
    {"crop", tool_crop},
    {"annotate", tool_annotate},
    {"upload", tool_upload},
    {"save", tool_save},
    {"copy_to_clipboard", tool_copy_to_clipboard},
    {"get_settings", tool_get_settings},
    {"update_settings", tool_update_settings},
}};

// "+7", "007": one optional plus, then digits only, within 32 bits.
std::optional<std::uint32_t> parse_id_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

enum class Format { Png, Jpeg, Tiff };

std::optional<Format> format_from_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
    if (ext == "png" || ext == "apng") return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    return std::nullopt;
}

// The format that the file's first bytes announce.
std::optional<Format> format_from_signature(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return Format::Jpeg;
    if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)))
        return Format::Tiff;
    return std::nullopt;
}

const char* format_name(Format f) {
    switch (f) {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Tiff: return "TIFF";
    }
    return "";
}

Result<std::string> read_all(int fd) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

ToolResult run_tool_call(McpSession& session, std::string_view name, const Json& arguments) {
    for (const auto& [tool_name, body] : TOOLS) {
        if (tool_name == name) return body(session, arguments);
    }
    return failf("unknown tool: {}", name);
}

Json text_content(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

const Json* argument(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

const std::string* string_argument(const Json& arguments, std::string_view key) {
    const Json* v = argument(arguments, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> bool_argument(const Json& arguments, std::string_view key) {
    const Json* v = argument(arguments, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

Content text_result(std::string text) { return Json::array({text_content(std::move(text))}); }

Result<double> require_number_argument(const Json& arguments, std::string_view key) {
    const Json* v = argument(arguments, key);
    if (!v || !v->is_number()) return failf("`{}` is required", key);
    return v->get<double>();
}

Result<std::pair<std::string, const SessionImage*>> require_session_image(
    const std::map<std::uint32_t, SessionImage>& images, const Json& arguments) {
    const std::string* id = string_argument(arguments, "id");
    if (!id) return fail("`id` is required");
    const std::string& text = *id;
    std::string_view rest = text;
    while (rest.starts_with('s')) rest.remove_prefix(1);
    auto number = parse_id_number(rest);
    if (!number) return failf("bad id \"{}\"", text);
    auto it = images.find(*number);
    if (it == images.end()) return failf("unknown id \"{}\" — see list_images", text);
    return std::pair{fmt::format("s{}", *number), &it->second};
}

Status check_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return fail("the path contains a NUL character");
    return {};
}

Result<Image> load_rgba_image(const std::filesystem::path& path) {
    if (auto usable = check_path(path); !usable) return fail(usable.error());
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // The name decides the format before anything is read, so that /dev/zero or /dev/stdin
    // given as a path is refused instead of read.
    auto format = format_from_extension(path);
    if (!format) {
        ::close(fd);
        return fail("unsupported image format");
    }
    auto bytes = read_all(fd);
    ::close(fd);
    if (!bytes) return fail(bytes.error());
    auto found = format_from_signature(*bytes);
    if (found != format) return failf("the file isn't a readable {} image", format_name(*format));
    return decode_image(*bytes);
}

Result<Image> resolve_image_argument(const std::map<std::uint32_t, SessionImage>& images, const Json& arguments) {
    if (string_argument(arguments, "id")) {
        auto found = require_session_image(images, arguments);
        if (!found) return fail(found.error());
        return load_rgba_image(found->second->path);
    }
    if (const std::string* path = string_argument(arguments, "path")) {
        auto image = load_rgba_image(*path);
        if (!image) return fail(image.error().context(fmt::format("couldn't open {}", *path)));
        return image;
    }
    return fail("give `id` (from take_screenshot, crop, annotate…) or `path`");
}

}  // namespace veltrane::mcp
