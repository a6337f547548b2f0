// veltrane-mcp: the MCP server an AI assistant's host starts over pipes.
#include <string_view>

#include "mcp/server.h"

int main(int argc, char** argv) {
    // The clipboard's holder process is this program re-run with the flag (the value of
    // HOLD_CLIPBOARD_FLAG in platform/clipboard.h, not included here: it would bring Xlib).
    if (argc > 1 && std::string_view(argv[1]) == "--hold-clipboard") return veltrane::mcp::hold_clipboard();
    veltrane::mcp::mcp_main_loop();
    return 0;
}
