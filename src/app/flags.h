#pragma once
// The process entry of `veltrane`: its flags, and the kind of process they make.
//
// Flags are compared byte for byte with every argument (the program path included) and tested in
// this order; the first present decides: --settings, --pin PATH, --thumb PATH, --http-request,
// --hold-clipboard, --welcome, --history, --delay, --standby / --capture; with none the process is
// the tray. --pin and --thumb count only with an argument after them; --http-request and
// --hold-clipboard serve only a piped standard input (and end the process otherwise).
//
// The program itself holds the tray, the crash box, the HTTP helper and the clipboard holder; the
// window processes (every other flag) run from the module "veltrane-windows", loaded at their
// start, so that neither the tray nor a holder maps the window kit, GLFW and OpenGL.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// True when some argument equals the flag exactly.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The argument after the first one equal to the flag (possibly empty); nothing when the flag is
// absent or last. The first form reads the process's arguments afresh (/proc/self/cmdline).
std::optional<std::string> flag_value(std::string_view flag);
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag);

// True when the arguments ask for a window process: any flag of the table but --http-request and
// --hold-clipboard.
bool asks_for_window(const std::vector<std::string>& args);

// What the process is, by the first flag of the table that is present.
enum class ProcessRole { Window, HttpHelper, ClipboardHolder, Tray };
ProcessRole process_role(const std::vector<std::string>& args);

// True when standard input is a pipe.
bool stdin_is_pipe();

// The module that holds the window processes, and its entry.
struct WindowsModuleApi {
    int (*run)(int argc, char** argv);
};
inline constexpr const char* WINDOWS_MODULE = "veltrane-windows";
inline constexpr const char* WINDOWS_ENTRY = "veltrane_windows_api";

// The whole process entry; returns the exit status.
int veltrane_main(int argc, char** argv);

}  // namespace veltrane
