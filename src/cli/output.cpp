#include <cstdio>

#include "cli/commands.h"

namespace veltrane {

namespace {
void write_line(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}
}  // namespace

void print_line(std::string_view text) { write_line(stdout, text); }
void note_line(std::string_view text) { write_line(stderr, text); }

}  // namespace veltrane
