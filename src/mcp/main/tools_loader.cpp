// The tools, run in their module, loaded at the first "tools/call".
#include "base/plugin.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace veltrane::mcp {

namespace {
Result<const McpToolsApi*> tools() { return plugin_api<McpToolsApi>(MCP_TOOLS_MODULE, MCP_TOOLS_ENTRY); }
}  // namespace

ToolResult run_tool_call(McpSession& session, std::string_view name, const Json& arguments) {
    auto api = tools();
    if (!api) return std::unexpected(api.error());
    return (*api)->run(session, name, arguments);
}

Content text_result(std::string text) { return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}}); }

int hold_clipboard() {
    auto api = tools();
    return api ? (*api)->hold_clipboard() : 1;
}

}  // namespace veltrane::mcp
