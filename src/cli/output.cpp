/*
 * Writes and flushes output one line at a time, and makes outside text fit for a terminal. The
 * first failure on standard output is remembered for print_error, so a command can finish before
 * its exit status is decided.
 */
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/commands.h"

namespace veltrane {

namespace {
// The first error of writing a result line, 0 while every line got out.
int g_print_errno = 0;

int write_line(std::FILE* f, std::string_view text) {
    // Cleared so that an older error is not reported; a failure that sets none becomes EIO.
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF &&
                    std::fflush(f) == 0;
    return ok ? 0 : (errno ? errno : EIO);
}
}  // namespace

std::string terminal_text(std::string_view text, bool keep_line_feeds) {
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\t' || (c == '\n' && keep_line_feeds)) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the 8-bit controls, which terminals obey too.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

void print_line(std::string_view text) {
    const int e = write_line(stdout, text);
    // Later failures do not replace the first.
    if (e && !g_print_errno) g_print_errno = e;
}
void note_line(std::string_view text) { (void)write_line(stderr, text); }

int print_error() { return g_print_errno; }

}  // namespace veltrane
