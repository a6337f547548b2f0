#pragma once
// The updater's system hooks as the programs run them.
#include "update/update_note.h"

namespace veltrane {

// The defaults. Test builds write the restart to the file VELTRANE_TEST_RELAUNCH_LOG names, when
// it is set, instead of running it ("APP" or "APP reopen", a line each), so that no test ends the
// user's programs.
UpdateSystem app_update_system();

}  // namespace veltrane
