// The caret's blink and the copies of the window for each phase of it (ui_kit/host_internal.h).
#include <algorithm>
#include <cmath>

#include "ui_kit/host_internal.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace veltrane::ui {

namespace {
constexpr double kBlinkHalf = 0.5;
// 2,097,152 pixels: a 1920x1080 window (2,073,600) is cached, a 2560x1440 one (3,686,400) is not.
constexpr long kMaxCachedPixels = 2L * 1024 * 1024;
}  // namespace

bool text_input_active() {
    ImGuiContext& g = *GImGui;
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

CaretCache::~CaretCache() {
    drop();
    if (gc_ != nullptr) XFreeGC(dpy_, gc_);
}

int CaretCache::phase(double now) const {
    return static_cast<int>(std::floor(std::max(now - blink_start, 0.0) / kBlinkHalf)) % 2;  // 0 on, 1 off
}

// The first phase boundary after now: 1.2 s after blink_start, phase is 0 and the next flip comes
// at 1.5 s.
double CaretCache::next_flip(double now) const {
    const double k = std::floor(std::max(now - blink_start, 0.0) / kBlinkHalf) + 1.0;
    return blink_start + k * kBlinkHalf;
}

void CaretCache::steer(double now, float dt) const {
    if (!text_input_active()) return;
    // ImGui adds the frame time before testing CursorAnim: a negative value shows the caret, and
    // 0.9 lies in the hidden part of its cycle (above 0.8). Subtracting dt makes the sum land on
    // 0.9.
    GImGui->InputTextState.CursorAnim = phase(now) == 0 ? -1000.0f : 0.9f - dt;
}

void CaretCache::drop() {
    for (unsigned long& p : pixmaps_)
        if (p != 0) XFreePixmap(dpy_, p), p = 0;
    invalidate();
}

// Copies what the window shows now, so the frame for this phase must already be drawn. A new size
// discards both phases' copies.
void CaretCache::remember(int phase, int w, int h) {
    if (w <= 0 || h <= 0 || static_cast<long>(w) * h > kMaxCachedPixels) return;
    if (w != w_ || h != h_) {
        drop();
        w_ = w, h_ = h;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, xwin_, &a)) return;
    if (gc_ == nullptr) {
        XGCValues v{};
        v.graphics_exposures = False;
        gc_ = XCreateGC(dpy_, xwin_, GCGraphicsExposures, &v);
    }
    if (pixmaps_[phase] == 0) pixmaps_[phase] = XCreatePixmap(dpy_, xwin_, w, h, a.depth);
    XCopyArea(dpy_, xwin_, pixmaps_[phase], gc_, 0, 0, w, h, 0, 0);
    valid_[phase] = true;
}

// False means there is no usable copy at this size and nothing was drawn.
bool CaretCache::show(int phase, int w, int h) {
    if (!valid_[phase] || pixmaps_[phase] == 0 || w_ != w || h_ != h) return false;
    XCopyArea(dpy_, pixmaps_[phase], xwin_, gc_, 0, 0, w_, h_, 0, 0);
    XFlush(dpy_);
    return true;
}

}  // namespace veltrane::ui
