/*
 * Works out, from values passed in, when settings are written, what a key does to the recorder and
 * which line stands under a shortcut. For saving, the frame timer names the moment, then the
 * edited settings are normalised and merged into the file. For recording, an event passes a filter
 * before it becomes an outcome. The tray's answer is read from its file, dated, and then chosen
 * against the recorder's state. What lasts between calls, such as the timer, belongs to the
 * caller.
 */
#include "settings/settings_model.h"

#include <sys/stat.h>


#include "base/files.h"
#include "base/text.h"
#include "config/hotkey.h"

namespace veltrane::settings {

SaveAction save_tick(SaveTimer& timer, bool differs, bool recording, double now) {
    if (!differs || recording) {
        timer.due_since.reset();
        return SaveAction::None;
    }
    // The stamp is set once and later edits don't move it, so steady typing can't put a save off.
    // With edits at 10.0 and 10.3, a frame at 10.4 waits and one at 10.5 saves.
    if (!timer.due_since) timer.due_since = now;
    // A clock that reads earlier than the stamp counts as no time passed.
    const double waited = now - *timer.due_since;
    if (waited < SAVE_DELAY) return SaveAction::Wait;
    timer.due_since.reset();
    return SaveAction::Save;
}

Config settings_to_write(const Config& saved, const Config& edited) {
    Config out = edited;
    // An untouched text is left as stored even when it isn't in normal form: normalising it would
    // make it differ from `saved` and pass for an edit.
    if (out.hotkeys.capture != saved.hotkeys.capture) out.hotkeys.capture = normalize_hotkey_text(out.hotkeys.capture);
    if (out.hotkeys.alternate != saved.hotkeys.alternate)
        out.hotkeys.alternate = normalize_hotkey_text(out.hotkeys.alternate);
    return out;
}

Result<SavedSettings> save_settings_changes(const Config& saved, const Config& edited) {
    const Config writing = settings_to_write(saved, edited);
    SavedSettings out;
    // A file that cannot be read is no base to merge into: the window's view is written whole.
    auto written =
        update_config_over(writing, [&](Config& fresh) { apply_config_changes(saved, writing, fresh); }, &out.unreadable);
    // On failure the caller gets the write's error alone; a reason already put in `unreadable`
    // goes with `out`.
    if (!written) return fail(written.error());
    out.written = std::move(*written);
    return out;
}

std::string theme_choice_text(std::string_view stored) {
    if (iequals_ascii(stored, "dark")) return "dark";
    if (iequals_ascii(stored, "light")) return "light";
    return "system";
}

bool recorder_takes(const RecorderKey& key) {
    // Dropping other releases keeps a key that was still held when the recording began from ending
    // it as it comes up.
    if (!key.pressed && key.name != "PrintScreen") return false;
    // Prefixes cover both sides of the keyboard ("Shift" matches "ShiftLeft"). A modifier alone is
    // passed over, so the user can hold Ctrl and then press A.
    for (std::string_view modifier : {"Ctrl", "Control", "Alt", "Shift", "Meta", "Win", "Super", "Command", "Option"})
        if (starts_with(key.name, modifier)) return false;
    return !key.name.empty();
}

namespace {

bool is_function_key(std::string_view name) {
    // The letter F alone is too short to count, so it needs a modifier like other letters.
    if (name.size() < 2 || name[0] != 'F') return false;
    for (char c : name.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

RecorderOutcome recorder_outcome(const RecorderKey& key) {
    const bool any_modifier = key.ctrl || key.alt || key.shift || key.cmd;
    // Escape with a modifier goes on and is treated as a shortcut like any other key.
    if (key.name == "Escape" && !any_modifier) return {RecorderOutcome::Kind::Cancel, ""};
    if (!any_modifier && !is_function_key(key.name))
        return {RecorderOutcome::Kind::Refused, std::string(NEEDS_MODIFIER)};
    std::string text;
    // The order is fixed, so a combination gives one text whichever key went down first: Shift and
    // Cmd with 9 give "Shift+Cmd+9" before normalising.
    if (key.ctrl) text += "Ctrl+";
    if (key.alt) text += "Alt+";
    if (key.shift) text += "Shift+";
    if (key.cmd) text += "Cmd+";
    text = normalize_hotkey_text(text + key.name);
    if (auto parsed = parse_hotkey(text); !parsed) return {RecorderOutcome::Kind::Refused, parsed.error().message()};
    return {RecorderOutcome::Kind::Store, text};
}

std::vector<std::string> recorder_words(std::string_view text, bool recording_this) {
    if (recording_this) return {"Press keys…"};
    if (text.empty()) return {"Not set"};
    std::vector<std::string> words;
    std::size_t start = 0;
    // Each turn takes the text up to the next '+', and the last takes the rest: "Cmd+Shift+9"
    // gives three words.
    for (;;) {
        const std::size_t plus = text.find('+', start);
        words.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return words;
}

float keycap_field_width(const std::vector<std::string>& words, const std::function<float(const std::string&)>& width_of) {
    float w = 12.0f;
    // Words 20 and 30 wide give 12 + 36 + 50 = 98; the gap of 4 is added from the second word on.
    for (std::size_t i = 0; i < words.size(); ++i) w += width_of(words[i]) + 16.0f + (i ? 4.0f : 0.0f);
    return w;
}

std::vector<std::string> fit_keycaps(std::vector<std::string> words,
                                     const std::function<float(const std::string&)>& width_of, float max_width) {
    auto field = [&](const std::vector<std::string>& ws) { return keycap_field_width(ws, width_of); };
    if (field(words) <= max_width) return words;
    std::vector<std::string> kept;
    // Each word is tried with the "…" behind it, so the final "…" has room. With three words of
    // 20, a "…" of 10 and a limit of 100, one word takes 78 and two take 118, so one is kept. If
    // not even the first fits, "…" stands alone.
    for (const std::string& w : words) {
        kept.push_back(w);
        kept.push_back("…");
        const bool fits = field(kept) <= max_width;
        kept.pop_back();
        if (!fits) {
            kept.pop_back();
            break;
        }
    }
    kept.push_back("…");
    return kept;
}

bool offer_default_capture(std::string_view capture) {
    return normalize_hotkey_text(capture) != normalize_hotkey_text(DEFAULT_CAPTURE);
}

HotkeyStatus parse_hotkey_status(std::string_view text) {
    HotkeyStatus status;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, eq);
        // Only the first '=' splits the line, so the value may hold more of them. "capture=" gives
        // an empty text rather than none, and a repeated name keeps its last value.
        std::string value(line.substr(eq + 1));
        if (name == "capture") status.capture = std::move(value);
        else if (name == "alternate") status.alternate = std::move(value);
    }
    return status;
}

HotkeyStatus read_hotkey_status(const fs::path& path) {
    // Two short lines: a pipe, a device or anything large there is not the tray's.
    auto text = read_file_capped(path, 64 << 10);
    if (!text) return {};
    struct stat st {};
    std::optional<FileTime> written;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        written = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    HotkeyStatus status = parse_hotkey_status(*text);
    status.written = written;
    return status;
}

// With no known save any status counts as current; with one, a status without a time doesn't.
// Equal times count as current.
bool status_is_current(const std::optional<FileTime>& written, const std::optional<FileTime>& shortcut_saved_at) {
    if (!shortcut_saved_at) return true;
    if (!written) return false;
    if (written->seconds != shortcut_saved_at->seconds) return written->seconds > shortcut_saved_at->seconds;
    return written->nanos >= shortcut_saved_at->nanos;
}

StatusLine shortcut_status_line(const StatusLineInput& in) {
    using C = StatusLine::Colour;
    // While a complaint stands, the other shortcut shows no line, and an empty complaint hides its
    // own shortcut's line too.
    if (in.recorder_message) {
        if (in.recorder_message->first != in.which) return {};
        if (in.recorder_message->second.empty()) return {};
        return {true, in.recorder_message->second, C::Red};
    }
    if (in.recording_this) return {true, "Press the keys you want · Esc to cancel", C::Grey};
    if (in.current.empty()) return {};
    // Until the tray has taken a new text it is not in effect yet.
    if (in.current != in.saved || in.awaiting_tray) return {true, "Not saved yet", C::Grey};
    // This must come after the waiting case, or a missing answer just after a save would read as a
    // tray that isn't running.
    if (!in.status) return {true, "Start Veltrane from the tray to activate", C::Grey};
    if (*in.status == "ok") return {true, "● Active", C::Green};
    if (starts_with(*in.status, "taken")) return {true, "● Already used by another app — pick a different one", C::Red};
    return {true, "● " + *in.status, C::Red};
}

}  // namespace veltrane::settings
