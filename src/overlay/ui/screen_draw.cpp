/*
 * Paints the layers of the screenshot overlay by appending to ImGui draw lists, so whatever is
 * called later covers what came before. The methods keep no state of their own: they share the
 * draw list, the screenshot texture and the screen rectangle that the struct points to or holds.
 * Positions are in the same coordinates as that rectangle. The label, hint, loupe and ring return
 * bounds a little larger than their shapes, shadows included. The ring goes to the foreground
 * list, above the windows, and not to the shared one.
 */
#include "overlay/ui/screen_draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "overlay/picker.h"
#include "overlay/selection.h"
#include "overlay/ui/im_point.h"
#include "ui_kit/theme.h"
#include "ui_kit/widgets.h"

namespace veltrane {

namespace {

// Runs when the renderer replays the draw list, not when it is queued, so it affects just the
// commands queued after it.
void blend_off(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// The tint multiplies the texture, which darkens it as a black layer would but without blending.
// An alpha of 102, for instance, would give 153, so a channel of 200 would become 120.
constexpr ImU32 DIM_TINT = IM_COL32(255 - DIM_ALPHA, 255 - DIM_ALPHA, 255 - DIM_ALPHA, 255);

}  // namespace

void ScreenPainter::frozen_screen(const std::optional<Rect>& clear) const {
    if (!screenshot || screenshot->empty()) return;
    const float w = std::max(screen.width(), 1.0f), h = std::max(screen.height(), 1.0f);
    auto part = [&](const Rect& r, ImU32 tint) {
        // Texture coordinates are fractions of the screen rectangle. On a screen from x 1920 to
        // 3840, a part starting at 2400 gets (2400 - 1920) / 1920 = 0.25.
        ImVec2 uv0((r.min.x - screen.min.x) / w, (r.min.y - screen.min.y) / h);
        ImVec2 uv1((r.max.x - screen.min.x) / w, (r.max.y - screen.min.y) / h);
        screenshot->draw(dl, {r.min.x, r.min.y}, {r.max.x, r.max.y}, {uv0.x, uv0.y}, {uv1.x, uv1.y}, tint);
    };
    dl->AddCallback(blend_off, nullptr);
    if (!clear) {
        part(screen, DIM_TINT);
    } else {
        // Cutting the clear area to the screen keeps its texture coordinates within 0 to 1 when a
        // selection reaches past the edge.
        const Rect inner = clear->intersect(screen);
        for (const Rect& band : dim_bands(screen, inner)) part(band, DIM_TINT);
        if (inner.width() > 0 && inner.height() > 0) part(inner, IM_COL32_WHITE);
    }
    // Restores the renderer's usual state. Without this, the translucent shapes and text queued
    // later would be drawn unblended.
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void ScreenPainter::image(const ui::Texture& tex, const Rect& where) const {
    dl->AddImage(tex.imgui_id(), iv(where.min), iv(where.max));
}

void ScreenPainter::outline(const Rect& r, float width, ImU32 colour) const {
    // The stroke lies on the rectangle's edge, half inside and half outside.
    dl->AddRect(iv(r.min), iv(r.max), colour, 0.0f, 0, width);
}

void ScreenPainter::handles(const Rect& sel) const {
    for (Pt c : handle_points(sel)) {
        ImVec2 a(c.x - 3.5f, c.y - 3.5f), b(c.x + 3.5f, c.y + 3.5f);
        // The shadow, one unit lower, has to go in before the white square that covers most of it.
        dl->AddRectFilled(ImVec2(a.x, a.y + 1), ImVec2(b.x, b.y + 1), IM_COL32(0, 0, 0, 70), 2.0f);
        dl->AddRectFilled(a, b, IM_COL32_WHITE, 2.0f);
    }
}

void ScreenPainter::background_frame(const Rect& sel, const BackgroundPreset& p) const {
    const Rect o = sel.expand(14);
    // Top-left the start colour, bottom-right the end colour, the other corners their average:
    // a bilinear blend over the frame's rectangle.
    std::array<std::uint8_t, 3> mid{};
    // The added 1 rounds halves up: 10 and 21 give 32 / 2 = 16.
    for (int i = 0; i < 3; ++i) mid[i] = std::uint8_t(std::clamp((p.start[i] + p.end[i] + 1) / 2, 0, 255));
    // Gives the gradient's colour at a point of the outer frame. For a channel going from 0 to
    // 200, mid is 100; at the centre, top is 50 and bottom 150, which gives 100. The lower bound
    // of 1 prevents division by zero.
    auto at = [&](Pt q) {
        float u = (q.x - o.min.x) / std::max(o.width(), 1.0f), v = (q.y - o.min.y) / std::max(o.height(), 1.0f);
        std::array<std::uint8_t, 3> c{};
        for (int i = 0; i < 3; ++i) {
            float top = p.start[i] + (mid[i] - p.start[i]) * u;
            float bottom = mid[i] + (p.end[i] - mid[i]) * u;
            c[i] = std::uint8_t(std::clamp(std::lround(top + (bottom - top) * v), 0L, 255L));
        }
        return IM_COL32(c[0], c[1], c[2], 255);
    };
    // Corner colours are sampled from the whole frame's gradient, so neighbouring bands agree
    // where they meet. The order must be top-left, top-right, bottom-right, bottom-left, as ImGui
    // expects.
    auto band = [&](Rect r) {
        dl->AddRectFilledMultiColor(iv(r.min), iv(r.max), at(r.min), at({r.max.x, r.min.y}), at(r.max),
                                    at({r.min.x, r.max.y}));
    };
    // The top and bottom bands take the frame's corners and the side bands span just the
    // selection's height, so nothing overlaps and the selection stays uncovered.
    band(Rect{o.min, {o.max.x, sel.min.y}});
    band(Rect{{o.min.x, sel.max.y}, o.max});
    band(Rect{{o.min.x, sel.min.y}, {sel.min.x, sel.max.y}});
    band(Rect{{sel.max.x, sel.min.y}, {o.max.x, sel.max.y}});
}

Rect ScreenPainter::size_label(const std::string& text, const Rect& sel) const {
    ImFont* f = ui::font(ui::FontFamily::Medium, 12);
    ImVec2 t = f->CalcTextSizeA(12, FLT_MAX, 0, text.c_str());
    // The position is worked out from this size before the pill is drawn: a text of 60 by 12
    // counts as 78 by 22.
    Pt size{t.x + 18, t.y + 10};
    Pt at = size_label_position(screen, sel, size);
    auto r = ui::hint_pill(dl, ui::PillAlign{ui::HAlign::Left, ui::VAlign::Top}, text, f, iv(at));
    return Rect{{r.min.x - 1, r.min.y - 1}, {r.max.x + 1, r.max.y + 3}};
}

Rect ScreenPainter::hint(std::string_view text) const {
    ImFont* f = ui::font(ui::FontFamily::Medium, 13);
    auto r = ui::hint_pill(dl, ui::PillAlign{ui::HAlign::Centre, ui::VAlign::Top}, text, f,
                           ImVec2((screen.min.x + screen.max.x) / 2, screen.min.y + 28));
    return Rect{{r.min.x - 1, r.min.y - 1}, {r.max.x + 1, r.max.y + 3}};
}

Rect ScreenPainter::loupe(const OverlayApp& app, Pt p, bool expanded) const {
    if (!app.screenshot) panic_no_screenshot();
    const Image& img = *app.screenshot;
    auto [ix, iy] = image_pixel_at(app, p);
    // Must come before the casts below, which would turn a negative index into a huge one. The
    // empty rectangle tells the caller that nothing was drawn.
    if (ix < 0 || iy < 0 || ix >= img.width || iy >= img.height) return Rect{};
    const std::uint8_t* px = img.pixel(std::uint32_t(ix), std::uint32_t(iy));
    const std::uint32_t colour = pack_colour(px[0], px[1], px[2]);

    ImFont* pos_font = ui::font(ui::FontFamily::Regular, 11.5f);
    const float main_size = expanded ? 13.0f : 12.0f;
    ImFont* main_font = ui::font(ui::FontFamily::Medium, main_size);
    const std::string pos_text = fmt::format("{}, {}", ix, iy);
    // The expanded loupe leads with the chosen format and puts the other beneath it; the compact
    // one shows hex whatever the setting.
    const std::string main_text = expanded ? colour_text(colour, app.colour_as_rgb) : colour_hex(colour);
    const std::string second_text = expanded ? colour_text(colour, !app.colour_as_rgb) : std::string();
    const ImVec2 pos_sz = pos_font->CalcTextSizeA(11.5f, FLT_MAX, 0, pos_text.c_str());
    const ImVec2 main_sz = main_font->CalcTextSizeA(main_size, FLT_MAX, 0, main_text.c_str());
    const ImVec2 second_sz = expanded ? pos_font->CalcTextSizeA(11.5f, FLT_MAX, 0, second_text.c_str()) : ImVec2(0, 0);
    // The wider of the two colour texts is passed on, so the layout can allow for both lines.
    auto layout = loupe_layout(app, p, expanded, LoupeTexts{pos_sz.x, std::max(main_sz.x, second_sz.x)});
    if (!layout) return Rect{};
    const LoupeLayout& l = *layout;
    const float x0 = l.x0, y0 = l.y0, x1 = x0 + l.width, y1 = y0 + LOUPE_HEIGHT;

    dl->AddRectFilled(ImVec2(x0 - 1, y0 + 1), ImVec2(x1 + 1, y1 + 3), IM_COL32(0, 0, 0, 80), 8.0f);
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(0, 0, 0, 255), 6.0f);
    const float W = float(img.width), H = float(img.height);
    const float c0 = float(l.first_column()), r0 = float(l.first_row());
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
    screenshot->draw(dl, {x0, y0}, {x1, y1}, {c0 / W, r0 / H}, {(c0 + l.columns) / W, (r0 + LOUPE_ROWS) / H});
    dl->PopClipRect();
    // Integer division picks the middle column: of 15 columns it is number 7, with seven on either
    // side.
    const float cx0 = x0 + float(l.columns / 2) * LOUPE_ZOOM, cy0 = y0 + 59.2f;
    const float cx1 = cx0 + LOUPE_ZOOM, cy1 = cy0 + LOUPE_ZOOM;
    const float my = (cy0 + cy1) / 2, mx = (cx0 + cx1) / 2;
    const ImU32 hair = IM_COL32(255, 255, 255, 32);
    // The four hairlines stop at the centre cell's edges, leaving the picked pixel's colour
    // untinted.
    dl->AddLine(ImVec2(x0, my), ImVec2(cx0, my), hair, 1);
    dl->AddLine(ImVec2(cx1, my), ImVec2(x1, my), hair, 1);
    dl->AddLine(ImVec2(mx, y0), ImVec2(mx, cy0), hair, 1);
    dl->AddLine(ImVec2(mx, cy1), ImVec2(mx, y1), hair, 1);
    dl->AddRect(ImVec2(cx0, cy0), ImVec2(cx1, cy1), IM_COL32(255, 255, 255, 170), 0, 0, 1);
    dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(255, 255, 255, 60), 6.0f, 0, 1);

    const float strip_top = y1 + 4, strip_bottom = y1 + l.strip;
    dl->AddRectFilled(ImVec2(x0, strip_top), ImVec2(x1, strip_bottom), ui::themed(IM_COL32_WHITE, ui::rgb(0x161619)), 6.0f);
    const float cy = (strip_top + strip_bottom) / 2;
    const float sw = expanded ? 30.0f : 12.0f, sr = expanded ? 6.0f : 3.0f;
    const ImVec2 s0(x0 + 10, cy - sw / 2), s1(x0 + 10 + sw, cy + sw / 2);
    dl->AddRectFilled(s0, s1, IM_COL32(px[0], px[1], px[2], 255), sr);
    dl->AddRect(s0, s1, IM_COL32(255, 255, 255, 60), sr, 0, 1);
    const float tx = s1.x + 8;
    if (expanded) {
        // The two lines sit around the strip's centre: the first ends 1 above it and the second
        // starts 1 below.
        dl->AddText(main_font, main_size, ImVec2(tx, cy - 1 - main_sz.y), ui::text_colour(), main_text.c_str());
        dl->AddText(pos_font, 11.5f, ImVec2(tx, cy + 1), ui::muted_text(), second_text.c_str());
    } else {
        dl->AddText(main_font, main_size, ImVec2(tx, cy - main_sz.y / 2), ui::text_colour(), main_text.c_str());
    }
    dl->AddText(pos_font, 11.5f, ImVec2(x1 - 10 - pos_sz.x, cy - pos_sz.y / 2), ui::muted_text(), pos_text.c_str());
    // Takes in whichever reaches lower, the strip or the shadow, which ends 3 below the picture.
    return Rect{{x0 - 2, y0 - 1}, {x1 + 2, std::max(strip_bottom, y1 + 3) + 1}};
}

Rect ScreenPainter::picker_ring(const OverlayApp& app, Pt p) const {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    ImU32 under = IM_COL32_WHITE;
    // Without a pixel under the pointer the ring stays white.
    if (auto px = pixel_at_pointer(app, p)) under = IM_COL32((*px)[0], (*px)[1], (*px)[2], 255);
    const ImVec2 c = iv(p);
    const ImU32 dark = IM_COL32(0, 0, 0, 140);
    // The strokes nest: the dark one covers radii 8 to 14, the colour 9 to 13, and thin white
    // circles mark the colour's two edges.
    fg->AddCircle(c, 11, dark, 32, 6);
    fg->AddCircle(c, 11, under, 32, 4);
    fg->AddCircle(c, 13, IM_COL32_WHITE, 32, 1);
    fg->AddCircle(c, 9, IM_COL32_WHITE, 32, 1);
    const ImVec2 ticks[4][2] = {{{p.x - 6, p.y}, {p.x - 2, p.y}},
                                {{p.x + 2, p.y}, {p.x + 6, p.y}},
                                {{p.x, p.y - 6}, {p.x, p.y - 2}},
                                {{p.x, p.y + 2}, {p.x, p.y + 6}}};
    // All dark strokes go in before the white ones, giving each tick an outline that shows on
    // light and dark pixels. The ticks start 2 from the centre, so the target point stays visible.
    for (auto& t : ticks) fg->AddLine(t[0], t[1], dark, 3);
    for (auto& t : ticks) fg->AddLine(t[0], t[1], IM_COL32_WHITE, 1);
    return Rect{{p.x - 18, p.y - 18}, {p.x + 18, p.y + 18}};
}

}  // namespace veltrane
