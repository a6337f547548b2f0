// A tiny program for the clipboard tests: "png FILE [TIMEOUT_MS]" or "text TEXT [TIMEOUT_MS]" puts
// the content on the clipboard, prints the holder's process id and exits; "--hold-clipboard" is the
// holder itself. With CLIPBOARD_TOOL_STALL set, the holder never reads its input (a program that
// does not know the holder flag behaves like that).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/clipboard.h"

int main(int argc, char** argv) {
    using namespace veltrane;
    if (argc > 1 && argv[1] == HOLD_CLIPBOARD_FLAG) {
        if (std::getenv("CLIPBOARD_TOOL_STALL")) {
            for (;;) ::pause();
        }
        return clipboard_holder_main();
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: clipboard_tool png FILE | text TEXT [TIMEOUT_MS]\n");
        return 2;
    }
    std::string kind = argv[1];
    std::string content = argv[2];
    if (kind == "png") {
        std::ifstream f(content, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const auto timeout = argc == 4 ? std::chrono::milliseconds(std::atol(argv[3])) : CLIPBOARD_START_TIMEOUT;
    auto pid = start_clipboard_holder(kind == "png" ? ClipboardKind::Png : ClipboardKind::Text, content, timeout);
    if (!pid) {
        std::fprintf(stderr, "%s\n", pid.error().full().c_str());
        return 1;
    }
    std::printf("%d\n", static_cast<int>(*pid));
    return 0;
}
