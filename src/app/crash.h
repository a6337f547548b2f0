#pragma once
// The crash report that every process of the menu-bar program shares.
//
// A panic (base/error.h's `panic`, or an exception nobody caught) writes "crash.log" in the
// application-support folder (the description, a blank line, the failing thread's stack trace,
// replacing the whole file), shows the message box "Veltrane crashed" with the description and
// where the details were saved, and then goes on to the default handler (standard error, abort:
// the exit status is not 0). Reports are serialised; a panic inside the report aborts at once.
//
// The box is shown by a fresh copy of the program (started with VELTRANE_CRASH_BOX=1, the text on
// its standard input) that the failing process waits for, so a panic on any thread of any process
// can show it, whatever that process does with GTK meanwhile.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// Installs the report as the process's panic hook and terminate handler. First thing in main.
void install_crash_report();

// The hook: steps above, up to the default handler (which `panic` runs after it).
void crash_log_panic_hook(std::string_view description);

// HOME/Library/Application Support/Veltrane/crash.log; nothing without a home folder.
std::optional<std::filesystem::path> crash_log_path();

// The message box's text: the description, then "\n\nDetails were saved to:\n" and the path when
// there is one.
std::string crash_box_text(std::string_view description, const std::optional<std::filesystem::path>& log);

// True in the copy started to show the box.
bool is_crash_box_process();
// That copy's whole work: the text from standard input in an error box titled "Veltrane crashed"
// with one button. Returns the exit status.
int crash_box_main();

}  // namespace veltrane
