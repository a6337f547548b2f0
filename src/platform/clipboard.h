#pragma once
// The X11 CLIPBOARD selection.
//
// X11 drops a selection when its owner exits, so the content is served by a small holder
// process: the current executable re-run as "/proc/self/exe --hold-clipboard" in a session of its
// own, with the content fed on its standard input. The holder answers every request until
// another program takes the clipboard, then exits. The set functions return once the holder owns
// the selection; the caller may exit right away.
//
// Every program that puts something on the clipboard (the menu-bar app and its windows, the
// command-line tool, the MCP server) must start with:
//     if (argc > 1 && argv[1] == HOLD_CLIPBOARD_FLAG) return clipboard_holder_main();
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

inline constexpr std::string_view HOLD_CLIPBOARD_FLAG = "--hold-clipboard";

// Offers the bytes as "image/png".
Status clipboard_set_png(std::string png_bytes);
// Offers UTF-8 text as UTF8_STRING, "text/plain", "text/plain;charset=utf-8", TEXT and STRING
// (Latin-1, "?" for what it cannot hold).
Status clipboard_set_text(std::string text);

// How long the set functions wait for the holder to take the content and the selection.
inline constexpr std::chrono::milliseconds CLIPBOARD_START_TIMEOUT{10000};

enum class ClipboardKind { Png, Text };
// What both set functions do: starts the holder with the content and waits until it owns the
// selection. Returns the holder's process id. A holder that does not take the content or the
// selection within `timeout` is killed and the call fails.
Result<pid_t> start_clipboard_holder(ClipboardKind kind, std::string_view bytes,
                                     std::chrono::milliseconds timeout = CLIPBOARD_START_TIMEOUT);

// The holder's whole life: reads the content from standard input, takes the selection, reports
// on standard output, serves requests until the selection is lost. Returns the exit status.
int clipboard_holder_main();

}  // namespace veltrane
