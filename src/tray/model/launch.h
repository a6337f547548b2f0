#pragma once
// The tray's real child processes (copies of the running executable started with one flag, see
// app/launch.h) behind the model's ChildHandle, and the updater as the tray runs it.
#include "tray/model/tray.h"
#include "update/update_note.h"

namespace veltrane::tray {

TrayLauncher default_tray_launcher();

// The updater as the tray runs it. Test builds record the restart in VELTRANE_TEST_RELAUNCH_LOG
// instead of running it.
UpdateSystem tray_update_system();

}  // namespace veltrane::tray
