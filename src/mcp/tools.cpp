/*
 * Maps a tool name to its body and gives the bodies common ways to read their arguments.
 * run_tool_call looks the name up in a fixed table and passes the session and arguments on
 * unchanged. The typed readers build on `argument`, and resolve_image_argument builds on them and
 * on require_session_image to turn an "id" or a "path" into a loaded image. The pointers these
 * helpers return refer into the caller's JSON or image map, so they last only as long as those do.
 */
#include "mcp/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "base/text.h"
#include "image/codec.h"

namespace veltrane::mcp {

namespace {

using ToolBody = ToolResult (*)(McpSession&, const Json&);

// The size must match the number of entries: with a larger one, the spare entries would have an
// empty name and a null body.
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
    // std::from_chars takes no plus sign, so it is removed here; a second one, as in "++7", then
    // fails.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Text left over ("7x") and values past 32 bits ("4294967296") are both refused.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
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

// Points into `arguments` without copying; a member of another type looks the same as a missing
// one.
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

// Any number of leading "s" is accepted: "ss+07" is cut to "+07", parsed as 7 and returned as
// "s7". The pointer leads to the map's own entry, which stays in place while other images are
// added.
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

Result<Image> resolve_image_argument(const std::map<std::uint32_t, SessionImage>& images, const Json& arguments) {
    // A string "id" takes precedence: if it is malformed or unknown the call fails and doesn't
    // fall back to "path". An "id" of another type counts as absent.
    if (string_argument(arguments, "id")) {
        auto found = require_session_image(images, arguments);
        if (!found) return fail(found.error());
        return load_image_file(found->second->path);
    }
    if (const std::string* path = string_argument(arguments, "path")) {
        auto image = load_image_file(*path);
        if (!image) return fail(image.error().context(fmt::format("couldn't open {}", *path)));
        return image;
    }
    return fail("give `id` (from take_screenshot, crop, annotate…) or `path`");
}

}  // namespace veltrane::mcp
