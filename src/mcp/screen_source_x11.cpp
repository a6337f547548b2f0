// The display server behind the screen tools.
#include "mcp/window_search.h"

namespace veltrane::mcp {

namespace {

// Reports no windows and answers captures and monitor queries with an error, so callers get a
// message instead of an empty image.
class X11ScreenSource final : public ScreenSource {
public:
    std::vector<WindowInfo> visible_windows() override { return {}; }
    Result<Image> capture_window(std::uint64_t) override { return fail("window capture isn't available in this build"); }
    Result<std::vector<MonitorInfo>> monitors() override { return fail("monitors aren't available in this build"); }
    Result<Image> capture_monitor_area(const MonitorInfo&) override {
        return fail("screen capture isn't available in this build");
    }
    Result<Image> capture_main_display() override { return fail("screen capture isn't available in this build"); }
};

// Not owned: whoever sets it must keep it alive while it is in use.
ScreenSource* g_override = nullptr;

}  // namespace

void set_screen_source(ScreenSource* source) { g_override = source; }

ScreenSource& default_screen_source() {
    // An override wins; setting null brings back the built-in source, which is built at first
    // need.
    if (g_override) return *g_override;
    static X11ScreenSource source;
    return source;
}

}  // namespace veltrane::mcp
