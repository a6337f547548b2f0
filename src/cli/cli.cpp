/*
 * Turns the words of the command line into typed values without carrying anything out.
 * parse_cli_command() picks the command from the first word and the number of words, and the other
 * parsers read option lists and numbers. They differ in strictness: an unknown command or a bad
 * 32-bit number is an error, while capture options and rectangle numbers that make no sense are
 * passed over.
 */
#include "cli/cli.h"

#include <cstdio>
#include <exception>
#include <new>

#include "base/text.h"
#include "cli/commands.h"

namespace veltrane {

const std::string& cli_usage_text() {
    // Built once and kept for the life of the process, so the returned reference stays valid.
    static const std::string text =
        "usage:\n"
        "  veltrane-cli login | logout\n"
        "  veltrane-cli upload <file.png>\n"
        "  veltrane-cli capture [--upload] [--window <title>]\n"
        "  veltrane-cli config\n"
        "  veltrane-cli update [--install | --go-back]";
    return text;
}

Result<CliCommand> parse_cli_command(const std::vector<std::string>& args) {
    const std::size_t n = args.size();
    if (n >= 1) {
        const std::string& word = args[0];
        // Accepted with any number of words after it, so this test stands ahead of those on the
        // count. The other commands need an exact count: "login" followed by another word ends in
        // the usage text.
        if (word == "capture") return CliCommand::Capture;
        if (n == 1) {
            if (word == "login") return CliCommand::Login;
            if (word == "logout") return CliCommand::Logout;
            if (word == "config") return CliCommand::Config;
            if (word == "update") return CliCommand::Update;
            if (word == "connect-claude") return CliCommand::ConnectClaude;
            if (word == "claude-status") return CliCommand::ClaudeStatus;
        } else if (n == 2) {
            if (word == "upload") return CliCommand::Upload;
            if (word == "read-text") return CliCommand::ReadText;
            if (word == "update" && args[1] == "--install") return CliCommand::UpdateInstall;
            if (word == "update" && args[1] == "--go-back") return CliCommand::UpdateGoBack;
        } else if (n == 3) {
            if (word == "export-icon") return CliCommand::ExportIcon;
        }
    }
    // Reached for no words at all, an unknown word, or a known one with the wrong count or option.
    // The usage text itself is the error message.
    return fail(cli_usage_text());
}

CaptureOptions parse_capture_options(const std::vector<std::string>& options) {
    CaptureOptions out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const bool has_value = i + 1 < options.size();
        if (options[i] == "--upload") out.upload = true;
        // The first value given for an option wins over later ones, and an option that stands
        // last, with no value after it, is ignored.
        if (options[i] == "--scroll" && has_value && !out.scroll) out.scroll = options[i + 1];
        if (options[i] == "--window" && has_value && !out.window) out.window = options[i + 1];
    }
    return out;
}

// Reads comma-separated whole numbers and leaves out each piece that is not one, so "10, x,30"
// gives 10 and 30. The result can therefore be shorter than the list in the text, and its length
// has to be checked before use.
std::vector<std::int64_t> scroll_rect_numbers(const std::string& value) {
    std::vector<std::int64_t> out;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = trim_ws(rest.substr(0, comma));
        bool negative = false;
        // One sign is taken off; a second one fails the digit test below, and a sign alone leaves
        // an empty piece, which is not a number.
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
            negative = piece.front() == '-';
            piece.remove_prefix(1);
        }
        // Accumulate downwards for negatives so that INT64_MIN itself reads.
        bool ok = !piece.empty();
        std::int64_t v = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            const int d = c - '0';
            // For "-12" the value goes 0, -1, -10, -12. The builtins return true when the result
            // does not fit, which drops the piece instead of letting it wrap round.
            if (__builtin_mul_overflow(v, 10, &v) || (negative ? __builtin_sub_overflow(v, d, &v)
                                                                : __builtin_add_overflow(v, d, &v))) {
                ok = false;
                break;
            }
        }
        if (ok) out.push_back(v);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

Result<std::uint32_t> parse_u32_strict(const std::string& text) {
    std::string_view digits = text;
    // A single plus sign is allowed, but "-1" fails as a non-digit and "+" alone counts as empty.
    // Spaces are not trimmed.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("the text is empty");
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("the text holds a character that is not a digit");
        // Both steps can overflow: 4294967295 ends as 4294967290 + 5 and fits, 4294967296 fails in
        // the addition, and an eleventh digit after 4294967295 fails in the multiplication.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint32_t(c - '0'), &v))
            return fail("the value is above 4294967295");
    }
    return v;
}

}  // namespace veltrane
