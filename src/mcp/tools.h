#pragma once
// Carrying out "tools/call": dispatch by name and the argument helpers the tools share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "image/image.h"
#include "mcp/json.h"
#include "mcp/session.h"

namespace veltrane::mcp {

// The content items of a tool result, in order.
using Content = Json;  // a JSON array
using ToolResult = Result<Content>;

// Runs the tool named exactly `name`; "unknown tool: {}" for any other name.
ToolResult run_tool_call(McpSession& session, std::string_view name, const Json& arguments);

// {"type": "text", "text": text}
Json text_content(std::string text);

// The member `key` of an object, or nullptr when the arguments are no object or lack it.
const Json* argument(const Json& arguments, std::string_view key);

// The member `key` when it is a JSON string / boolean; nothing for any other type.
const std::string* string_argument(const Json& arguments, std::string_view key);
std::optional<bool> bool_argument(const Json& arguments, std::string_view key);

// A result of one text item.
Content text_result(std::string text);

// A JSON number as a double; "`{}` is required" otherwise.
Result<double> require_number_argument(const Json& arguments, std::string_view key);

// The session image that the "id" argument names, with its canonical id ("s7").
Result<std::pair<std::string, const SessionImage*>> require_session_image(
    const std::map<std::uint32_t, SessionImage>& images, const Json& arguments);

// The image named by "id" (a session image) or else by "path" (a file).
Result<Image> resolve_image_argument(const std::map<std::uint32_t, SessionImage>& images, const Json& arguments);

// Fails for a path that the system would read only up to a NUL character, so that the name
// checked (its extension) is the name used.
Status check_path(const std::filesystem::path& path);


// The tool bodies, grouped by family.
ToolResult tool_take_screenshot(McpSession& session, const Json& arguments);
ToolResult tool_list_windows(McpSession& session, const Json& arguments);
ToolResult tool_list_monitors(McpSession& session, const Json& arguments);
ToolResult tool_open_image(McpSession& session, const Json& arguments);
ToolResult tool_list_images(McpSession& session, const Json& arguments);
ToolResult tool_crop(McpSession& session, const Json& arguments);
ToolResult tool_annotate(McpSession& session, const Json& arguments);
ToolResult tool_upload(McpSession& session, const Json& arguments);
ToolResult tool_save(McpSession& session, const Json& arguments);
ToolResult tool_copy_to_clipboard(McpSession& session, const Json& arguments);
ToolResult tool_get_settings(McpSession& session, const Json& arguments);
ToolResult tool_update_settings(McpSession& session, const Json& arguments);

}  // namespace veltrane::mcp
