/*
 * Draws the built-in icons as vector shapes straight into an ImGui draw list, with no textures.
 * The caller's rectangle becomes a box, and shapes are mostly given as fractions of it, so an icon
 * follows the rectangle's place and size while line width and corner radii stay fixed. A small pen
 * binds draw list, box and colour for the duration of one call, and a switch on the kind issues
 * its strokes and fills. Later shapes cover earlier ones, so the order within a case matters. No
 * state is kept between calls except what the draw list collects.
 */
#include "ui_kit/icons.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include "ui_kit/theme.h"

namespace veltrane::ui {

namespace {

// In the draw list's own units, not a fraction of the box: a larger icon gets longer lines, not
// thicker ones.
constexpr float kStroke = 1.6f;

struct Box {
    ImVec2 min, max;
    float w() const { return max.x - min.x; }
    float h() const { return max.y - min.y; }
    // Fractions run from the top left corner and are not clamped. In a box from (10, 20) to (30,
    // 40), (0.14, 0.62) gives (12.8, 32.4). Each axis scales by itself, so a box that isn't square
    // stretches the shape.
    ImVec2 at(float fx, float fy) const { return {min.x + fx * w(), min.y + fy * h()}; }
};

struct Pen {
    ImDrawList* dl;
    Box box;
    ImU32 colour;

    // Leaves an open line. PathStroke also empties the draw list's path, so the next stroke starts
    // afresh instead of being joined to this one.
    void stroke(std::initializer_list<ImVec2> unit_points) const {
        for (ImVec2 p : unit_points) dl->PathLineTo(box.at(p.x, p.y));
        dl->PathStroke(colour, 0, kStroke);
    }
    // For points already in draw list coordinates, such as arrowheads whose size doesn't follow
    // the box.
    void stroke_abs(std::initializer_list<ImVec2> points) const {
        for (ImVec2 p : points) dl->PathLineTo(p);
        dl->PathStroke(colour, 0, kStroke);
    }
    // The corners are fractions of the box, but `radius` is in draw list units.
    void outline_rect(float x1, float y1, float x2, float y2, float radius, ImU32 c) const {
        dl->AddRect(box.at(x1, y1), box.at(x2, y2), c, radius, 0, kStroke);
    }
    void fill_rect(float x1, float y1, float x2, float y2, float radius, ImU32 c) const {
        dl->AddRectFilled(box.at(x1, y1), box.at(x2, y2), c, radius);
    }
    // Circle radii are fractions of the rectangle's width.
    void outline_circle(float cx, float cy, float r) const {
        dl->AddCircle(box.at(cx, cy), r * box.w(), colour, 0, kStroke);
    }
    void fill_circle(float cx, float cy, float r, ImU32 c) const {
        dl->AddCircleFilled(box.at(cx, cy), r * box.w(), c, 0);
    }
    // Unlike the circles' radius, `rx` and `ry` are lengths, already multiplied by the box's size.
    void outline_ellipse(float cx, float cy, float rx, float ry) const {
        const ImVec2 c = box.at(cx, cy);
        const int n = 48;
        // The last point stops one step (7.5°) short of the first; the closed flag draws the side
        // between them.
        for (int i = 0; i < n; ++i) {
            const float a = static_cast<float>(i) / n * 2.0f * std::numbers::pi_v<float>;
            dl->PathLineTo({c.x + std::cos(a) * rx, c.y + std::sin(a) * ry});
        }
        dl->PathStroke(colour, ImDrawFlags_Closed, kStroke);
    }
    // An arc of `steps` + 1 points from `from` to `to` degrees (clockwise on screen, 0° right).
    void arc(float cx, float cy, float r, float from, float to, int steps) const {
        const ImVec2 c = box.at(cx, cy);
        const float rad = r * box.w();
        // `steps` must be at least 1, since it is the divisor. From 180 to 405 in 18 steps, the
        // points lie 12.5° apart.
        for (int i = 0; i <= steps; ++i) {
            const float deg = from + (to - from) * static_cast<float>(i) / static_cast<float>(steps);
            const float a = deg * std::numbers::pi_v<float> / 180.0f;
            dl->PathLineTo({c.x + std::cos(a) * rad, c.y + std::sin(a) * rad});
        }
        dl->PathStroke(colour, 0, kStroke);
    }
};

void paint_tray(const Pen& p) { p.stroke({{0.14f, 0.62f}, {0.14f, 0.86f}, {0.86f, 0.86f}, {0.86f, 0.62f}}); }

}  // namespace

void paint_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, IconKind kind, ImU32 colour) {
    // An invisible colour has to stop here: Spotlight and Background also fill a pane with the
    // surface colour, which would show even when `colour` doesn't.
    if (dl == nullptr || ((colour >> IM_COL32_A_SHIFT) & 0xFF) == 0) return;
    const Pen p{dl, {min, max}, colour};
    switch (kind) {
    case IconKind::SelectArea:
        p.stroke({{0.38f, 0.12f}, {0.12f, 0.12f}, {0.12f, 0.38f}});
        p.stroke({{0.62f, 0.12f}, {0.88f, 0.12f}, {0.88f, 0.38f}});
        p.stroke({{0.38f, 0.88f}, {0.12f, 0.88f}, {0.12f, 0.62f}});
        p.stroke({{0.62f, 0.88f}, {0.88f, 0.88f}, {0.88f, 0.62f}});
        break;
    case IconKind::Pen: {
        static constexpr float ys[21] = {0.550f, 0.467f, 0.399f, 0.356f, 0.343f, 0.362f, 0.408f,
                                         0.475f, 0.550f, 0.623f, 0.682f, 0.720f, 0.730f, 0.714f,
                                         0.673f, 0.615f, 0.550f, 0.487f, 0.436f, 0.405f, 0.396f};
        // x runs from 0.10 to 0.90 in steps of 0.04, one for each height in the table; the loop's
        // count must match its length.
        for (int i = 0; i < 21; ++i) dl->PathLineTo(p.box.at(0.10f + 0.04f * static_cast<float>(i), ys[i]));
        dl->PathStroke(colour, 0, kStroke);
        break;
    }
    case IconKind::Arrow:
        p.stroke({{0.16f, 0.84f}, {0.84f, 0.16f}});
        p.stroke({{0.44f, 0.16f}, {0.84f, 0.16f}, {0.84f, 0.56f}});
        break;
    case IconKind::Rectangle:
        p.outline_rect(0.12f, 0.20f, 0.88f, 0.80f, 3, colour);
        break;
    case IconKind::Highlighter:
        p.fill_rect(0.08f, 0.36f, 0.92f, 0.70f, 2, with_opacity(colour, 0.35f));
        p.stroke({{0.08f, 0.84f}, {0.92f, 0.84f}});
        break;
    case IconKind::Text:
        p.stroke({{0.18f, 0.20f}, {0.82f, 0.20f}});
        p.stroke({{0.50f, 0.20f}, {0.50f, 0.86f}});
        break;
    case IconKind::Pixelate: {
        // Start and end of each cell, used for columns and rows alike: cells 0.24 wide with gaps
        // of 0.04. Row 0, column 1 spans (0.38, 0.10) to (0.62, 0.34) at opacity 0.45.
        static constexpr float edges[3][2] = {{0.10f, 0.34f}, {0.38f, 0.62f}, {0.66f, 0.90f}};
        static constexpr float opacity[3][3] = {{1.0f, 0.45f, 0.70f}, {0.45f, 1.0f, 0.45f}, {0.70f, 0.45f, 1.0f}};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                p.fill_rect(edges[col][0], edges[row][0], edges[col][1], edges[row][1], 2,
                            with_opacity(colour, opacity[row][col]));
        break;
    }
    case IconKind::Ellipse:
        p.outline_ellipse(0.5f, 0.5f, 0.40f * p.box.w(), 0.30f * p.box.h());
        break;
    case IconKind::Step: {
        p.outline_circle(0.5f, 0.5f, 0.42f);
        const float size = 0.58f * p.box.h();
        ImFont* f = font(FontFamily::SemiBold, size);
        // Without the semibold font the digit falls back to ImGui's current one; with neither,
        // only the circle is drawn.
        if (f == nullptr) f = ImGui::GetFont();
        if (f != nullptr) {
            // The huge width limit and a wrap width of 0 keep the text on one line; half its
            // measured size is then taken off to centre it.
            const ImVec2 ts = f->CalcTextSizeA(size, 1e9f, 0, "1");
            const ImVec2 c = p.box.at(0.5f, 0.5f);
            dl->AddText(f, size, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, colour, "1");
        }
        break;
    }
    case IconKind::Spotlight:
        p.fill_rect(0.04f, 0.04f, 0.96f, 0.96f, 3, with_opacity(colour, 0.22f));
        // Painted over the faint fill to make the middle look cut out, so it must come after the
        // fill and before the outline.
        p.fill_rect(0.30f, 0.30f, 0.70f, 0.70f, 2, floating_surface());
        p.outline_rect(0.30f, 0.30f, 0.70f, 0.70f, 2, colour);
        break;
    case IconKind::Undo: {
        p.arc(0.54f, 0.56f, 0.32f, 180.0f, 405.0f, 18);
        // The arc's first point: 0.54 - 0.32 = 0.22 at 180°. The head is attached here, so moving
        // the arc means moving this too.
        const ImVec2 s = p.box.at(0.22f, 0.56f);
        p.stroke_abs({{s.x - 3.5f, s.y - 3.0f}, s, {s.x + 3.0f, s.y - 3.5f}});
        break;
    }
    case IconKind::Redo: {
        // Undo mirrored: it starts on the right (0.46 + 0.32 = 0.78) and the negative end angle
        // turns it anticlockwise.
        p.arc(0.46f, 0.56f, 0.32f, 0.0f, -225.0f, 18);
        const ImVec2 s = p.box.at(0.78f, 0.56f);
        p.stroke_abs({{s.x + 3.5f, s.y - 3.0f}, s, {s.x - 3.0f, s.y - 3.5f}});
        break;
    }
    case IconKind::Pin:
        p.stroke({{0.36f, 0.14f}, {0.64f, 0.14f}});
        p.stroke({{0.42f, 0.14f}, {0.40f, 0.46f}, {0.24f, 0.60f}, {0.76f, 0.60f}, {0.60f, 0.46f}, {0.58f, 0.14f}});
        p.stroke({{0.50f, 0.60f}, {0.50f, 0.90f}});
        break;
    case IconKind::ReadText:
        p.stroke({{0.30f, 0.10f}, {0.10f, 0.10f}, {0.10f, 0.30f}});
        p.stroke({{0.70f, 0.10f}, {0.90f, 0.10f}, {0.90f, 0.30f}});
        p.stroke({{0.30f, 0.90f}, {0.10f, 0.90f}, {0.10f, 0.70f}});
        p.stroke({{0.70f, 0.90f}, {0.90f, 0.90f}, {0.90f, 0.70f}});
        p.stroke({{0.30f, 0.38f}, {0.70f, 0.38f}});
        p.stroke({{0.30f, 0.50f}, {0.70f, 0.50f}});
        p.stroke({{0.30f, 0.62f}, {0.56f, 0.62f}});
        break;
    case IconKind::Background:
        p.fill_rect(0.04f, 0.04f, 0.96f, 0.96f, 3, with_opacity(colour, 0.30f));
        p.fill_rect(0.24f, 0.26f, 0.76f, 0.74f, 2, floating_surface());
        p.outline_rect(0.24f, 0.26f, 0.76f, 0.74f, 2, colour);
        break;
    case IconKind::PageDown:
        p.outline_rect(0.20f, 0.08f, 0.80f, 0.92f, 3, colour);
        p.stroke({{0.50f, 0.26f}, {0.50f, 0.70f}});
        p.stroke({{0.36f, 0.56f}, {0.50f, 0.70f}, {0.64f, 0.56f}});
        break;
    case IconKind::Upload:
        paint_tray(p);
        // Same shaft as Save; only the end that carries the head tells the two apart.
        p.stroke({{0.50f, 0.12f}, {0.50f, 0.64f}});
        p.stroke({{0.30f, 0.32f}, {0.50f, 0.12f}, {0.70f, 0.32f}});
        break;
    case IconKind::Copy:
        p.outline_rect(0.32f, 0.32f, 0.88f, 0.88f, 3, colour);
        // The sheet behind, left open where the front one would hide it; its ends stop at 0.20,
        // clear of the front sheet's edge at 0.32.
        p.stroke({{0.66f, 0.20f}, {0.66f, 0.12f}, {0.12f, 0.12f}, {0.12f, 0.66f}, {0.20f, 0.66f}});
        break;
    case IconKind::Save:
        paint_tray(p);
        p.stroke({{0.50f, 0.12f}, {0.50f, 0.64f}});
        p.stroke({{0.30f, 0.44f}, {0.50f, 0.64f}, {0.70f, 0.44f}});
        break;
    case IconKind::Close:
        p.stroke({{0.22f, 0.22f}, {0.78f, 0.78f}});
        p.stroke({{0.78f, 0.22f}, {0.22f, 0.78f}});
        break;
    case IconKind::Check:
        p.stroke({{0.20f, 0.52f}, {0.42f, 0.74f}, {0.82f, 0.28f}});
        break;
    case IconKind::Open:
        p.stroke({{0.56f, 0.14f}, {0.86f, 0.14f}, {0.86f, 0.44f}});
        p.stroke({{0.86f, 0.14f}, {0.46f, 0.54f}});
        p.stroke({{0.70f, 0.60f}, {0.70f, 0.86f}, {0.14f, 0.86f}, {0.14f, 0.30f}, {0.40f, 0.30f}});
        break;
    case IconKind::More:
        p.fill_circle(0.22f, 0.5f, 0.075f, colour);
        p.fill_circle(0.50f, 0.5f, 0.075f, colour);
        p.fill_circle(0.78f, 0.5f, 0.075f, colour);
        break;
    case IconKind::Pipette:
        p.outline_circle(0.72f, 0.28f, 0.13f);
        p.stroke({{0.50f, 0.32f}, {0.68f, 0.50f}});
        // The barrel starts at the middle of the crossbar above, (0.59, 0.41).
        p.stroke({{0.59f, 0.41f}, {0.24f, 0.76f}});
        p.stroke({{0.24f, 0.76f}, {0.20f, 0.80f}});
        p.fill_circle(0.16f, 0.84f, 0.05f, colour);
        break;
    // NoIcon draws nothing. A new kind without a case also ends here silently, as a default keeps
    // compilers from warning about it.
    default:
        break;
    }
}

}  // namespace veltrane::ui
