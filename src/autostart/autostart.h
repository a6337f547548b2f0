#pragma once
// Launch at login: the launch-agent property list in HOME/Library/LaunchAgents (its presence is
// the switch's state) and, so that the desktop session here starts the program, an XDG autostart
// entry in HOME/.config/autostart. Both name the menu-bar program `veltrane`.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace veltrane {

inline constexpr const char* BUNDLE_IDENTIFIER = "app.veltrane.Veltrane";

// True when the launch-agent file exists; false without a home folder.
bool autostart_enabled();

// Writes (true) or removes (false) the launch-agent file and the autostart entry.
Status set_autostart(bool enabled);

// The program the entries start: the running executable when it is `veltrane`, else the
// `veltrane` in the running executable's folder (the case of veltrane-mcp and veltrane-cli).
Result<std::filesystem::path> menu_bar_program_path();

// File texts, for the given program path.
std::string launch_agent_text(const std::string& program);
// Fails when the path cannot stand in an Exec line (a line break).
Result<std::string> xdg_autostart_text(const std::string& program);

}  // namespace veltrane
