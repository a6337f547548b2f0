// "take_screenshot", "list_windows" and "list_monitors".
#include <chrono>
#include <cmath>
#include <thread>

#include "base/text.h"
#include "mcp/session_image.h"
#include "mcp/tools.h"
#include "capture/window_search.h"

namespace veltrane::mcp {

// The wait runs inside the call, and serve() answers one request at a time, so this also bounds
// how long later requests are held up by it.
inline constexpr double MAX_DELAY_SECONDS = 15.0;

// Waits first and captures afterwards, so the image shows the screen after the delay. A window
// title wins over a monitor number, and with neither the main display is taken.
ToolResult tool_take_screenshot(McpSession& session, const Json& arguments) {
    double delay = 0;
    if (const Json* d = argument(arguments, "delay_seconds"); d && d->is_number()) delay = d->get<double>();
    // A delay of -3 becomes 0 and one of 60 becomes 15.
    delay = std::clamp(delay, 0.0, MAX_DELAY_SECONDS);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));

    const std::string* window = string_argument(arguments, "window");
    if (window && is_blank(*window)) window = nullptr;  // blank counts as absent
    std::optional<std::uint64_t> monitor;
    // parse_json stores whole numbers without a minus sign as unsigned, so 1 is accepted here.
    // Values such as -1 or 1.0 count as absent and lead to the main display.
    if (const Json* m = argument(arguments, "monitor"); m && m->is_number_unsigned()) monitor = m->get<std::uint64_t>();

    Screen& source = default_screen();
    Result<Image> image;
    std::string origin;
    if (window) {
        image = capture_window_by_title(source, *window);
        origin = fmt::format("window \"{}\"", *window);
    } else if (monitor) {
        image = capture_monitor(source, *monitor);
        origin = fmt::format("monitor #{}", *monitor);
    } else {
        image = source.capture_main_display();
        origin = "main screen";
    }
    if (!image) return fail(image.error());
    return add_session_image(session, std::move(*image), std::move(origin), "Screenshot", std::nullopt);
}

// With no visible windows the reply is the heading alone.
ToolResult tool_list_windows(McpSession&, const Json&) {
    std::string text = "Visible windows, front-most first (use part of a title with take_screenshot's `window`):\n";
    bool first = true;
    for (const auto& entry : list_visible_windows(default_screen())) {
        if (!first) text += '\n';
        first = false;
        text += "• " + entry;
    }
    return text_result(std::move(text));
}

ToolResult tool_list_monitors(McpSession&, const Json&) {
    auto monitors = default_screen().monitors();
    if (!monitors) return fail(monitors.error());
    std::string text = "Monitors (use the number with take_screenshot's `monitor`):\n";
    // Numbers start at 0, in the order that the screen lists its monitors.
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const MonitorInfo& m = (*monitors)[i];
        if (i) text += '\n';
        // The scaling is rounded, not cut off, so a factor of 1.25 shows as 125% and small float
        // errors do not lower the figure by one.
        fmt::format_to(std::back_inserter(text), "#{}{} {} — {}×{} px at ({}, {}), scaling {}%", i,
                       m.is_main ? " (main)" : "", m.name, m.bounds.width, m.bounds.height, m.bounds.x, m.bounds.y,
                       static_cast<long>(std::lround(m.scale * 100.0f)));
    }
    return text_result(std::move(text));
}

}  // namespace veltrane::mcp
