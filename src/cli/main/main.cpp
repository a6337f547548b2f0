#include "cli/cli.h"
#include "platform/clipboard.h"

int main(int argc, char** argv) {
    // The clipboard's holder process is this executable started again with the flag.
    if (argc > 1 && argv[1] == veltrane::HOLD_CLIPBOARD_FLAG) return veltrane::clipboard_holder_main();
    return veltrane::cli_main(argc, argv);
}
