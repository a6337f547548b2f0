// Stand-in for veltrane_tray while it is not part of the build.
#include "app/windows.h"

namespace veltrane {

Status run_tray_app() { return fail("the tray is not part of this build"); }

}  // namespace veltrane
