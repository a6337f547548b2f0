#include <cerrno>
#include <cstdio>

#include "cli/commands.h"

namespace veltrane {

namespace {
// The first error of writing a result line, 0 while every line got out.
int g_print_errno = 0;

int write_line(std::FILE* f, std::string_view text) {
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF &&
                    std::fflush(f) == 0;
    return ok ? 0 : (errno ? errno : EIO);
}
}  // namespace

void print_line(std::string_view text) {
    const int e = write_line(stdout, text);
    if (e && !g_print_errno) g_print_errno = e;
}
void note_line(std::string_view text) { (void)write_line(stderr, text); }

int print_error() { return g_print_errno; }

}  // namespace veltrane
