/*
 * Turns the text of the seconds field into a delay and, on a start, remembers and prints it. The
 * text in DelayApp is the only copy of the value: the buttons parse it, step it and write it back.
 * delay_frame_step gathers the start and close wishes of one frame, and finish_delay then carries
 * out a start through replaceable effects.
 */
#include "settings/delay_model.h"

#include <csignal>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace veltrane {

namespace fs = std::filesystem;

fs::path custom_delay_path() { return app_support_dir() / "custom-delay.txt"; }

std::optional<std::string> read_custom_delay(const fs::path& path) {
    // The file holds a handful of digits; a long one (or a pipe, a device) is not ours.
    auto text = read_file_capped(path, 4096);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::string initial_delay_text(const std::optional<std::string>& file_content) {
    if (!file_content) return "15";
    std::string_view t = trim_ws(*file_content);
    // After trimming, " +45" gives "45", while "++5" still holds a sign and falls back to "15".
    if (t.starts_with('+')) t.remove_prefix(1);
    // Without this check a lone "+" would skip the loop, leave 0 and come out as "1".
    if (t.empty()) return "15";
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return "15";
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the next multiplication far from 64-bit overflow.
        // 4294967295 still passes and is lowered to 600; 4294967296 gives "15".
        if (v > 0xFFFFFFFFull) return "15";
    }
    if (v == 0) v = 1;
    if (v > DELAY_MAX_SECONDS) v = DELAY_MAX_SECONDS;
    return std::to_string(v);
}

// Removal can join digits: "1.5" becomes "15". Bytes of non-ASCII characters fall outside the
// range and vanish too.
std::string keep_delay_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

std::uint32_t delay_current_or_one(const DelayApp& app) { return parse_u32_text(app.seconds_text).value_or(1); }

void delay_minus(DelayApp& app) {
    const std::uint32_t c = delay_current_or_one(app);
    app.seconds_text = std::to_string(c > 1 ? c - 1 : 1);
}

// Text that doesn't parse counts as 1, so "+" turns it into "2" and "−" into "1".
void delay_plus(DelayApp& app) {
    const std::uint32_t c = delay_current_or_one(app);
    app.seconds_text = std::to_string(c < DELAY_MAX_SECONDS ? c + 1 : DELAY_MAX_SECONDS);
}

std::optional<std::uint32_t> delay_start_request(DelayApp& app) {
    if (auto v = parse_u32_text(app.seconds_text)) return v;
    app.invalid = true;
    return std::nullopt;
}

std::string delay_range_message() { return fmt::format("Pick 1 to {} seconds.", DELAY_MAX_SECONDS); }

DelayEffects default_delay_effects() {
    DelayEffects e;
    e.save = [](std::uint32_t seconds) {
        const fs::path path = custom_delay_path();
        std::error_code ec;
        // The error code overload doesn't throw on a filesystem error; if the folder can't be
        // made, the start still goes on to print.
        const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
        fs::create_directories(parent, ec);
        (void)replace_regular_file(path, std::to_string(seconds));
    };
    e.print = [](std::uint32_t seconds) {
        // A reader that has gone away makes the write fail instead of ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string line = fmt::format("{}\n", seconds);
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Pushes the number out now, since a pipe is otherwise buffered until exit.
        std::fflush(stdout);
    };
    return e;
}

void finish_delay(std::uint32_t seconds, const DelayEffects& effects) {
    if (effects.save) effects.save(seconds);
    if (effects.print) effects.print(seconds);
}

DelayStep delay_frame_step(DelayApp& app, std::optional<std::uint32_t> body_start, const DelayKeys& keys) {
    DelayStep step;
    step.start = body_start;
    // With 30 from the body and a valid 45 in the field, Enter yields 45. An invalid field leaves
    // the 30 in place but still marks the field.
    if (keys.enter) {
        if (auto v = delay_start_request(app)) step.start = v;
    }
    if (keys.escape) step.close = true;
    return step;
}

}  // namespace veltrane
