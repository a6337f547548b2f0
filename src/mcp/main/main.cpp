// veltrane-mcp: the MCP server an AI assistant's host starts over pipes.
#include "mcp/server.h"
#include "platform/clipboard.h"

int main(int argc, char** argv) {
    // The clipboard's holder process is this program re-run with the flag.
    if (argc > 1 && argv[1] == veltrane::HOLD_CLIPBOARD_FLAG) return veltrane::clipboard_holder_main();
    veltrane::mcp::mcp_main_loop();
    return 0;
}
