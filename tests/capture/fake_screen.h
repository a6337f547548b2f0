#pragma once
// A ScreenSource whose monitors and windows a test sets.
#include <map>

#include "platform/screen.h"

namespace veltrane::testing {

class FakeScreen final : public ScreenSource {
public:
    std::vector<Monitor> monitor_list;
    std::optional<Error> monitor_error;
    std::vector<WindowInfo> window_list;  // front-most first
    // Every captured area, and the error a capture returns when set.
    std::vector<ScreenRect> captured;
    std::optional<Error> capture_error;
    std::uint32_t pixels_per_point = 1;

    Result<std::vector<Monitor>> monitors() override {
        if (monitor_error) return std::unexpected(*monitor_error);
        return monitor_list;
    }
    Result<std::vector<WindowInfo>> windows() override { return window_list; }
    std::optional<WindowInfo> window(WindowId id) override {
        for (const auto& w : window_list)
            if (w.id == id) return w;
        return std::nullopt;
    }
    Result<Image> capture_area(const ScreenRect& r) override {
        captured.push_back(r);
        if (capture_error) return std::unexpected(*capture_error);
        return Image(r.width * pixels_per_point, r.height * pixels_per_point);
    }
    Result<Image> capture_window(WindowId) override { return std::unexpected(Error("not faked")); }
};

}  // namespace veltrane::testing
