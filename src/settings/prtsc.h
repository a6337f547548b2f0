#pragma once
// The Print key on GNOME: running gsettings, the capture command a desktop shortcut runs, and
// the set-up that binds Print to it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace veltrane::settings {

inline constexpr std::string_view MEDIA_KEYS_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr std::string_view ENTRY_PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/veltrane/";
inline constexpr std::string_view SHELL_KEYS_SCHEMA = "org.gnome.shell.keybindings";
inline constexpr std::chrono::seconds GSETTINGS_TIME_LIMIT{10};

// Runs "gsettings" with the arguments and a time limit: its standard output trimmed, or
// "gsettings isn't installed", "gsettings didn't answer in time", or its trimmed
// standard error when it fails.
Result<std::string> run_gsettings(const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit = GSETTINGS_TIME_LIMIT);

// The command a desktop shortcut runs to start a capture: the `veltrane` beside the running
// executable, quoted for a shell, or the bare name, followed by " --capture".
std::string capture_command_line();
// The same for a given program path (exposed for tests); empty means the bare name.
std::string capture_command_for(const std::string& program);

// The custom-keybindings list with this program's entry added; nullopt when it is already there.
std::optional<std::string> list_with_entry(std::string_view current);

// show-screenshot-ui's value with the 'Print' binding taken out (the others stay); nullopt when
// 'Print' is not in it.
std::optional<std::string> screenshot_bindings_without_print(std::string_view current);

// The GNOME set-up through `gsettings` (the real tool by default). Empty result: done; otherwise
// the error text to show ("Couldn't set it up: …").
using GsettingsRunner = std::function<Result<std::string>(const std::vector<std::string>&)>;
std::optional<std::string> set_up_gnome_print_key(const GsettingsRunner& gsettings = {},
                                                  const std::string& command = capture_command_line());

// Where the instructions send the user, from XDG_CURRENT_DESKTOP's text.
std::string manual_shortcut_place(std::string_view current_desktop);

}  // namespace veltrane::settings
