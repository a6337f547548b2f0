// The entry point of the module "veltrane-mcp-tools": the tools with the whole core.
#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/clipboard.h"

namespace {
int hold_clipboard() { return veltrane::clipboard_holder_main(); }
}  // namespace

extern "C" __attribute__((visibility("default"))) const veltrane::mcp::McpToolsApi* veltrane_mcp_tools_api() {
    static const veltrane::mcp::McpToolsApi api{veltrane::mcp::run_tool_call, hold_clipboard};
    return &api;
}
