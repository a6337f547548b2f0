#pragma once
// The tray's real child processes (copies of the running executable started with one flag, see
// launch/launch.h) behind the model's ChildHandle.
#include "tray/tray.h"

namespace veltrane::tray {

TrayLauncher default_tray_launcher();

// Every request of this process through a helper copy of the program (net/http_helper.h).
void send_requests_through_helpers();

}  // namespace veltrane::tray
