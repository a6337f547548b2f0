#pragma once
// The settings window's decisions, apart from its drawing: when to save and what a save writes,
// what a key press does to the shortcut recorder, the status line under each shortcut, and the
// reading of the tray's "hotkeys-status.txt".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace veltrane::settings {

namespace fs = std::filesystem;

enum class Which { Capture, Alternate };

// ---- Saving ------------------------------------------------------------------------------------

// Seconds after the first unsaved change before the window writes it.
inline constexpr double SAVE_DELAY = 0.5;
// How long a toast shows.
inline constexpr double TOAST_SECONDS = 1.8;

// The automatic save's timer: set at the first frame that sees unsaved changes.
struct SaveTimer {
    std::optional<double> due_since;
};

enum class SaveAction {
    None,     // nothing to save (or a recording holds it back)
    Wait,     // changes wait for the delay; ask for a frame within `SAVE_POLL`
    Save,     // write now
};
inline constexpr double SAVE_POLL = 0.1;

// One frame of the save cycle at `now` (seconds on any monotonic clock). `differs`: the edited
// settings differ from the saved ones. A Save clears the timer, so a failed save waits the delay
// again before the next try.
SaveAction save_tick(SaveTimer& timer, bool differs, bool recording, double now);

// The edited settings as the window writes them: the shortcut texts it changed, normalised.
// Shortcuts it did not touch keep the saved text, so another program's change of them survives.
Config settings_to_write(const Config& saved, const Config& edited);

// What a save wrote: the window's changes plus what other programs saved meanwhile. When the
// file could not be read at save time (`unreadable` says why), the window's whole view was
// written instead and the broken file kept as ".bad".
struct SavedSettings {
    Config written;
    std::optional<Error> unreadable;
};

// Writes the window's changes (`edited` against `saved`) over the file as it is now, under the
// settings lock.
Result<SavedSettings> save_settings_changes(const Config& saved, const Config& edited);

// "system", "light" or "dark" for a stored theme text ("Dark" and "LIGHT" count; others are system).
std::string theme_choice_text(std::string_view stored);

// ---- Shortcut recorder -------------------------------------------------------------------------

// One key event of the frame as the recorder sees it. `name` is the key's name ("A", "5", "F6",
// "Escape", "BracketLeft", "PrintScreen", "ShiftLeft", ...).
struct RecorderKey {
    std::string name;
    bool pressed = true;  // false: released
    bool ctrl = false, alt = false, shift = false, cmd = false;
};

// True when the event can end a recording: a press, or PrintScreen pressed or released, of a key
// whose name is not a modifier's.
bool recorder_takes(const RecorderKey& key);

struct RecorderOutcome {
    enum class Kind { Cancel, Refused, Store };
    Kind kind = Kind::Cancel;
    std::string text;  // Refused: the complaint; Store: the normalised shortcut text
    bool operator==(const RecorderOutcome&) const = default;
};
inline constexpr std::string_view NEEDS_MODIFIER = "Add Super, Ctrl, Alt or Shift so normal typing isn't blocked.";

// What a taken key does: Escape alone cancels; a key without modifier (other than F-keys) is
// refused; otherwise the text is normalised and checked by the shortcut parser.
RecorderOutcome recorder_outcome(const RecorderKey& key);

// The words the recorder field shows.
std::vector<std::string> recorder_words(std::string_view text, bool recording_this);

// The width of a recorder field showing these words: a box of word + 16 each, 4 apart, 6 of
// margin on each side.
float keycap_field_width(const std::vector<std::string>& words, const std::function<float(const std::string&)>& width_of);
// The words that fit a recorder field at most `max_width` wide: all of them, or the first ones
// followed by a "…" box.
std::vector<std::string> fit_keycaps(std::vector<std::string> words,
                                     const std::function<float(const std::string&)>& width_of, float max_width);

// The "Use Super+Shift+9" link shows while the capture text is not, once normalised, the default.
bool offer_default_capture(std::string_view capture);
inline constexpr std::string_view DEFAULT_CAPTURE = "Cmd+Shift+9";

// Seconds between rewrites of the recorder marker while a recording lasts, so that the tray's
// 120 s age limit never ends its pause during a long recording.
inline constexpr double MARKER_REFRESH = 30.0;

// ---- Status lines ------------------------------------------------------------------------------

// The tray's "hotkeys-status.txt" as last read.
struct HotkeyStatus {
    std::optional<std::string> capture;
    std::optional<std::string> alternate;
    std::optional<FileTime> written;  // the file's modification time
    bool operator==(const HotkeyStatus&) const = default;
};

HotkeyStatus parse_hotkey_status(std::string_view text);
// Both statuses none when the file cannot be read.
HotkeyStatus read_hotkey_status(const fs::path& path = hotkey_status_path());

struct StatusLine {
    enum class Colour { Grey, Green, Red };
    bool shown = false;
    std::string text;
    Colour colour = Colour::Grey;
    bool operator==(const StatusLine&) const = default;
};

struct StatusLineInput {
    Which which = Which::Capture;
    // The recorder's complaint and the shortcut it belongs to.
    std::optional<std::pair<Which, std::string>> recorder_message;
    bool recording_this = false;
    std::string current;  // config's text
    std::string saved;    // saved_config's text
    // This shortcut's status, already dropped when the status file predates the last save of it.
    std::optional<std::string> status;
    // Saved moments ago and the tray has not answered for the new text yet.
    bool awaiting_tray = false;
};
// How long after a save of a shortcut the window waits for the tray's answer before it says the
// tray is not running: the tray looks at the settings file every 1.5 s, the window reads its
// answer every 1.5 s.
inline constexpr double TRAY_ANSWER_SECONDS = 5.0;
StatusLine shortcut_status_line(const StatusLineInput& in);

// A status written before the save that last changed this shortcut describes the old shortcut.
bool status_is_current(const std::optional<FileTime>& written, const std::optional<FileTime>& shortcut_saved_at);

}  // namespace veltrane::settings
