/*
 * Registers the configured shortcuts with the hotkey service and reports the outcome in three
 * places: the tray log, a status file and the returned tooltip texts. Each shortcut is parsed,
 * registered and logged in turn, and its result becomes one line of the status text. That text is
 * written once, at the end, and only if this process may own the status file. Ownership is shared
 * state that lasts until the process exits.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "tray/tray.h"

namespace veltrane::tray {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, or the loop would never end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The status file belongs to the tray that holds the shortcuts: the first tray to write it keeps a
// lock on "<status>.lock" for the rest of its life, and a second tray (whose shortcuts all come
// out "taken" while the first holds them) leaves the file alone. Where no lock can be had at all
// (the folder cannot be written, something else planted there) the file is written as before.
bool owns_status_file(const fs::path& status) {
    static std::mutex mutex;
    static std::vector<std::pair<fs::path, int>> held;  // kept open while the process lives
    std::lock_guard lock(mutex);
    // This must come before the open below: flock treats a second open of the same file as a
    // separate holder, so the process would be refused by its own lock.
    for (const auto& h : held)
        if (h.first == status) return true;
    fs::path lock_path = status;
    lock_path += ".lock";
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link counts as something other than a regular
    // file.
    if (::lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
    // O_CLOEXEC keeps the descriptor out of programs the tray starts, which could otherwise hold
    // the lock after the tray has gone. O_NONBLOCK keeps the open from waiting if a pipe appears
    // here after the check above.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close(), which may overwrite it.
        const bool other_tray = errno == EWOULDBLOCK;
        ::close(fd);
        return !other_tray;
    }
    held.emplace_back(status, fd);
    return true;
}

}  // namespace

void append_tray_log(const std::string& line) {
    auto home = home_dir();
    if (!home) return;
    const fs::path dir = *home / "Library" / "Application Support" / "Veltrane";
    std::error_code ec;
    fs::create_directories(dir, ec);
    (void)append_regular_file(dir / "tray.log", fmt::format("{} {}\n", log_timestamp(), line));
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        // C1 controls, U+0080 to U+009F, are C2 80 .. C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9f) {
                out += fmt::format("\\u{{{:x}}}", d);
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

namespace {
std::string hotkey_keys_text(const std::vector<std::string>& texts) {
    std::string keys;
    for (const auto& t : texts) {
        if (!keys.empty()) keys += " or ";
        std::string shown = hotkey_display_text(t);
        replace_all(shown, "PrintScreen", "PrtSc");
        keys += shown;
    }
    return keys;
}
}  // namespace

std::string hotkey_tooltip(const std::vector<std::string>& texts) {
    std::string keys = hotkey_keys_text(texts);
    // With no working shortcut, the tooltip names the click instead.
    if (keys.empty()) keys = "click this icon";
    return fmt::format("Veltrane \u2014 {} to take a screenshot", keys);
}

std::string delay_tooltip(std::uint64_t seconds) {
    return fmt::format("Veltrane \u2014 screenshot in {} seconds", seconds);
}

HotkeyRegistration register_hotkeys(HotkeyService* service, std::optional<std::vector<HotkeyCombo>> previous,
                                    const HotkeyFiles& files) {
    // Without a service nothing is logged and the status file keeps its earlier content.
    if (!service) return {{}, std::string(TOOLTIP_NO_SERVICE)};
    // The old combinations are released before the new ones are requested, since the new config
    // may name the same keys again.
    if (previous) {
        for (const auto& combo : *previous)
            if (!service->unregister_hotkey(combo)) break;
    }
    // Each hook in `files` may be empty, in which case the real config, log or path is used.
    const auto loaded = files.load_config ? files.load_config() : load_config();
    const Config config = config_or_default(loaded);
    const auto log = files.log ? files.log : append_tray_log;

    HotkeyRegistration out;
    std::vector<std::string> shown;
    std::string status;
    const std::pair<const char*, const std::string*> pairs[] = {{"capture", &config.hotkeys.capture},
                                                                {"alternate", &config.hotkeys.alternate}};
    for (const auto& [name, text] : pairs) {
        // A blank setting gets no log entry and no status line.
        if (is_blank(*text)) continue;
        HotkeyStatus outcome;
        std::optional<HotkeyCombo> combo;
        if (auto parsed = parse_hotkey(*text); !parsed) {
            // A text that does not parse has `taken` false, so it reaches the status file as
            // "couldn't use it" with the parser's message.
            outcome = std::unexpected(HotkeyFailure{false, parsed.error().message()});
        } else {
            combo = *parsed;
            outcome = service->register_hotkey(*combo);
        }
        // The setting is free text, and a newline in it would otherwise split the log entry.
        const std::string logged_text = escape_controls(*text);
        if (outcome) {
            log(fmt::format("hotkey {} = {}: Ok(())", name, logged_text));
            out.registered.push_back(*combo);
            // Only registered shortcuts reach the tooltip. If capture works and alternate is held
            // elsewhere, the status is "capture=ok" then "alternate=taken", and the tooltip names
            // capture alone.
            shown.push_back(*text);
            status += fmt::format("{}=ok\n", name);
        } else {
            const std::string message = escape_controls(outcome.error().message);
            log(fmt::format("hotkey {} = {}: Err({})", name, logged_text, message));
            if (outcome.error().taken) status += fmt::format("{}=taken\n", name);
            else status += fmt::format("{}=couldn't use it: {}\n", name, message);
        }
    }
    // Readers (the settings window) never see a half-written file.
    const fs::path status_file = files.status_path ? files.status_path() : hotkey_status_path();
    std::error_code ec;
    if (status_file.has_parent_path()) fs::create_directories(status_file.parent_path(), ec);
    // An empty status is written too, so blanking both shortcuts clears the old results. A failed
    // write does not affect the returned registration.
    if (owns_status_file(status_file)) (void)replace_regular_file(status_file, status);
    out.tooltip = hotkey_tooltip(shown);
    out.keys = hotkey_keys_text(shown);
    return out;
}

}  // namespace veltrane::tray
