// The HTTP helper alone, as the program runs it for the tray: one request on standard input.
#include <unistd.h>

#include "base/process.h"
#include "net/http_helper.h"

int main() {
    veltrane::ignore_sigpipe();
    return veltrane::serve_http_helper(STDIN_FILENO, STDOUT_FILENO);
}
