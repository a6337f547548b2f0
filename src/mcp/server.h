#pragma once
// The JSON-RPC 2.0 loop over standard input and output, one message per line.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/json.h"
#include "mcp/session.h"

namespace veltrane::mcp {

inline constexpr const char* DEFAULT_PROTOCOL_VERSION = "2025-06-18";
extern const char* const SERVER_INSTRUCTIONS;

// What one input line gives: a reply line (without its line feed), a diagnostic for standard
// error (with its line feed), or neither.
struct LineOutcome {
    std::optional<std::string> reply;
    std::optional<std::string> diagnostic;
};

// Handles one line whose line feed and carriage return are already removed; valid UTF-8.
LineOutcome handle_line(McpSession& session, std::string_view line);

// The reply (object with "jsonrpc", "id" and "result" or "error") to one request.
Json handle_request(McpSession& session, const Json& request);

// Serves `in_fd` until its end, a read error or a line that is not UTF-8; replies go to `out_fd`,
// diagnostics to `err_fd`. Write failures are ignored.
void serve(McpSession& session, int in_fd, int out_fd, int err_fd);

// The program: opens missing standard streams on /dev/null, ignores SIGPIPE, creates the session
// folder and serves standard input.
void mcp_main_loop();

// The program loads the tools (and the clipboard holder it runs as with HOLD_CLIPBOARD_FLAG) from
// the module "veltrane-mcp-tools" on first use, so that it answers "initialize" having loaded
// little more than the C++ runtime.
struct McpToolsApi {
    Result<Json> (*run)(McpSession& session, std::string_view name, const Json& arguments);
    int (*hold_clipboard)();
};
inline constexpr const char* MCP_TOOLS_MODULE = "veltrane-mcp-tools";
inline constexpr const char* MCP_TOOLS_ENTRY = "veltrane_mcp_tools_api";
// Runs the clipboard holder from the module (1 when it cannot be loaded).
int hold_clipboard();

}  // namespace veltrane::mcp
