#pragma once
// An overlay with a frozen image and no side effects, for driving the models.
#include <memory>
#include <string>
#include <vector>

#include "overlay/overlay.h"

namespace veltrane::test {

struct Recorder {
    std::vector<std::string> texts;
    std::vector<std::string> pngs;
    std::vector<std::pair<std::string, std::string>> spawned;
};

// A W x H image whose pixel (x, y) is (x & 255, y & 255, (x + y) & 255, 255), on a window of the
// same size in points at the origin.
inline std::unique_ptr<OverlayApp> make_app(std::uint32_t w = 200, std::uint32_t h = 100, Recorder* rec = nullptr) {
    OverlayServices s;
    s.now = [] { return std::chrono::steady_clock::time_point{}; };
    if (rec) {
        s.set_clipboard_text = [rec](std::string t) -> Status { rec->texts.push_back(std::move(t)); return {}; };
        s.set_clipboard_png = [rec](std::string p) -> Status { rec->pngs.push_back(std::move(p)); return {}; };
        s.spawn_self = [rec](const std::string& f, const std::string& p) { rec->spawned.emplace_back(f, p); };
    }
    s.spawn_window_list = [](auto, auto, auto) {};
    auto owner = std::make_unique<OverlayApp>();
    OverlayApp& app = *owner;
    app.services = std::move(s);
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            p[0] = x & 255; p[1] = y & 255; p[2] = (x + y) & 255; p[3] = 255;
        }
    app.screenshot = std::move(img);
    app.screen_rect = Rect{{0, 0}, {float(w), float(h)}};
    return owner;
}

inline PointerEvent press(float x, float y) { return {PointerEvent::Kind::Press, {x, y}}; }
inline PointerEvent move(float x, float y) { return {PointerEvent::Kind::Move, {x, y}}; }
inline PointerEvent release(float x, float y) { return {PointerEvent::Kind::Release, {x, y}}; }

// A press at a, a move to b and a release there.
inline std::vector<PointerEvent> drag_events(Pt a, Pt b) {
    return {press(a.x, a.y), move(b.x, b.y), release(b.x, b.y)};
}

}  // namespace veltrane::test
