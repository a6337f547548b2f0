#pragma once
// The twelve tools that "tools/list" describes, with their argument schemas.
#include "mcp/json.h"

namespace veltrane::mcp {

// A new array of the tool objects {"description", "inputSchema", "name"} in catalogue order.
Json build_tool_catalogue();

}  // namespace veltrane::mcp
