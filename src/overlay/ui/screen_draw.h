#pragma once
// Drawing the frozen screen and what goes around the selection, with the kit's painter.
#include <string_view>

#include <imgui.h>

#include "overlay/final_image.h"
#include "overlay/geometry.h"
#include "overlay/overlay.h"
#include "ui_kit/host.h"
#include "ui_kit/tiled_texture.h"

namespace veltrane {

struct ScreenPainter {
    ImDrawList* dl;
    const ui::TiledTexture* screenshot;
    Rect screen;

    // The frozen image over the whole window, blending off: tinted to black at DIM_ALPHA
    // everywhere but inside `clear`.
    void frozen_screen(const std::optional<Rect>& clear) const;
    void image(const ui::Texture& tex, const Rect& where) const;
    void outline(const Rect& r, float width, ImU32 colour) const;
    void handles(const Rect& sel) const;
    // The preset's gradient in a 14-point frame around the selection.
    void background_frame(const Rect& sel, const BackgroundPreset& preset) const;
    // Each returns the rectangle it drew on.
    Rect size_label(const std::string& text, const Rect& sel) const;
    Rect hint(std::string_view text) const;
    Rect loupe(const OverlayApp& app, Pt p, bool expanded) const;
    Rect picker_ring(const OverlayApp& app, Pt p) const;
};

}  // namespace veltrane
