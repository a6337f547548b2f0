// veltrane-mcp: the MCP server an AI assistant's host starts over pipes.
#include <cstring>

#include "mcp/server.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    veltrane::mcp::mcp_main_loop();
    return 0;
}
