#pragma once
// The tray's real child processes: copies of the running executable started with one flag, and
// the reader of a delay window's answer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "tray/model/tray.h"
#include "update/update_note.h"

namespace veltrane::tray {

TrayLauncher default_tray_launcher();

// The slot the delay reader fills: the last seconds read and not yet taken, and the end.
struct DelayReplySlot {
    std::mutex mutex;
    std::optional<std::uint64_t> seconds;
    bool done = false;
    DelayTake take() {
        std::lock_guard lock(mutex);
        DelayTake t{seconds, done};
        seconds.reset();
        return t;
    }
};

// One line of a delay window's output: an unsigned decimal number with an optional "+", blanks
// around it allowed; 0 counts as 1 and values above 3600 as 3600. nullopt for anything else.
std::optional<std::uint64_t> parse_delay_line(std::string_view line);

// Reads the delay window's output until it ends (the body of a detached thread); takes the fd.
void read_delay_output(std::shared_ptr<DelayReplySlot> slot, int fd);

// The updater as the tray runs it. Test builds record the restart in VELTRANE_TEST_RELAUNCH_LOG
// instead of running it.
UpdateSystem tray_update_system();

}  // namespace veltrane::tray
