// A tiny program for the clipboard tests: "png FILE" or "text TEXT" puts the content on the
// clipboard, prints the holder's process id and exits; "--hold-clipboard" is the holder itself.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/clipboard.h"

int main(int argc, char** argv) {
    using namespace veltrane;
    if (argc > 1 && argv[1] == HOLD_CLIPBOARD_FLAG) return clipboard_holder_main();
    if (argc != 3) {
        std::fprintf(stderr, "usage: clipboard_tool png FILE | text TEXT\n");
        return 2;
    }
    std::string kind = argv[1];
    std::string content = argv[2];
    if (kind == "png") {
        std::ifstream f(content, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    auto pid = start_clipboard_holder(kind == "png" ? ClipboardKind::Png : ClipboardKind::Text, content);
    if (!pid) {
        std::fprintf(stderr, "%s\n", pid.error().full().c_str());
        return 1;
    }
    std::printf("%d\n", static_cast<int>(*pid));
    return 0;
}
