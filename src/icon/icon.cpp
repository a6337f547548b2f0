/*
 * Draws the app icon from vector shapes laid out on a square of 110 grid units and returns it as
 * an RGBA image. draw_app_icon_rgba builds the shapes in grid units and passes them to the fill
 * and stroke helpers, which map them to pixels and paint them on one Surface. Later shapes cover
 * earlier ones, so the order of the calls is part of the picture. app_icon_rgba can copy baked
 * pixels instead of drawing.
 */
#include "icon/icon.h"

#include <algorithm>
#include <iterator>

namespace veltrane {

namespace {

const MarkColour RED = MarkColour::from_bytes(0xEB, 0x33, 0x49);
const MarkColour WHITE = MarkColour::from_bytes(0xFF, 0xFF, 0xFF);
const MarkColour DARK = MarkColour::from_bytes(0x2A, 0x0A, 0x10);
const MarkColour PINK = MarkColour::from_bytes(0xFF, 0xB3, 0xC0);

// Replays a grid-unit path in pixels.
Path mapped(const IconTransform& t, const Path& grid) {
    Path out;
    const auto& c = grid.coords();
    // The coordinates form one flat list, so k must advance by what an operation uses: 2 numbers
    // for a move or line, 6 for a cubic, none for a close.
    std::size_t k = 0;
    for (Path::Op op : grid.ops()) {
        switch (op) {
            case Path::Op::Move:
                out.move_to(t.x(c[k]), t.y(c[k + 1]));
                k += 2;
                break;
            case Path::Op::Line:
                out.line_to(t.x(c[k]), t.y(c[k + 1]));
                k += 2;
                break;
            case Path::Op::Cubic:
                out.cubic_to(t.x(c[k]), t.y(c[k + 1]), t.x(c[k + 2]), t.y(c[k + 3]), t.x(c[k + 4]), t.y(c[k + 5]));
                k += 6;
                break;
            case Path::Op::Close: out.close(); break;
        }
    }
    return out;
}

// The corner radius is 26. The control points lie 26 * 0.5523 = 14.3598 beyond the ends of the
// straight sides, at 98.3598 and 11.6402, which brings the curves close to quarter circles.
Path rounded_square() {
    Path p;
    p.move_to(26, 0);
    p.line_to(84, 0);
    p.cubic_to(98.3598, 0, 110, 11.6402, 110, 26);
    p.line_to(110, 84);
    p.cubic_to(110, 98.3598, 98.3598, 110, 84, 110);
    p.line_to(26, 110);
    p.cubic_to(11.6402, 110, 0, 98.3598, 0, 84);
    p.line_to(0, 26);
    p.cubic_to(0, 11.6402, 11.6402, 0, 26, 0);
    p.close();
    return p;
}

Path oval(double l, double t, double r, double b) {
    Path p;
    p.oval(l, t, r, b);
    return p;
}

void stroke_icon_shape(const IconTransform& t, Surface& surface, const Path& grid_path, const MarkColour& colour,
                       double grid_width, LineJoin join) {
    if (grid_path.command_count() < 2) return;
    // The mapped path is in pixels, so the width needs the same scaling.
    surface.stroke(mapped(t, grid_path), colour, grid_width * t.scale, StrokeStyle{join, 4});
}

}  // namespace

void fill_icon_shape(const IconTransform& t, Surface& surface, const Path& grid_path, const MarkColour& colour,
                     const Path* grid_clip) {
    if (grid_path.command_count() < 2) return;
    if (grid_clip) {
        // The clip takes the same transform as the shape, or the two would not line up.
        const Path clip = mapped(t, *grid_clip);
        surface.fill(mapped(t, grid_path), colour, FillRule::NonZero, &clip);
    } else {
        surface.fill(mapped(t, grid_path), colour);
    }
}

Result<Image> draw_app_icon_rgba(std::uint32_t size) {
    if (size == 0 || size > ICON_MAX_SIZE) return fail("icon size must be > 0");
    Image icon(size, size);
    auto surface = Surface::over(icon);
    if (!surface) return fail("icon size must be > 0");
    Surface& s = **surface;
    const IconTransform t(size);

    const Path square = rounded_square();
    fill_icon_shape(t, s, square, RED);
    // The oval reaches down to 150, past the square's edge at 110, so the rounded outline cuts it
    // off.
    fill_icon_shape(t, s, oval(4, 38, 106, 150), WHITE, &square);

    Path corners;
    corners.move_to(14, 30);
    corners.line_to(14, 14);
    corners.line_to(30, 14);
    // The second move starts a separate stroke, so no line joins the two corners.
    corners.move_to(80, 14);
    corners.line_to(96, 14);
    corners.line_to(96, 30);
    stroke_icon_shape(t, s, corners, WHITE, 7, LineJoin::Round);

    fill_icon_shape(t, s, oval(29.5, 64.5, 46.5, 83.5), DARK);
    fill_icon_shape(t, s, oval(63.5, 64.5, 80.5, 83.5), DARK);
    // These highlights lie within the dark ovals and would vanish if drawn before them.
    fill_icon_shape(t, s, oval(37.6, 67.3, 44, 73.7), WHITE);
    fill_icon_shape(t, s, oval(71.6, 67.3, 78, 73.7), WHITE);
    fill_icon_shape(t, s, oval(15, 86.2, 31, 95.8), PINK);
    fill_icon_shape(t, s, oval(79, 86.2, 95, 95.8), PINK);

    Path smile;
    smile.move_to(49, 89);
    smile.quad_to(55, 95, 61, 89);
    stroke_icon_shape(t, s, smile, DARK, 4, LineJoin::Miter);

    if (auto done = s.finish(); !done) return fail("icon size must be > 0");
    return icon;
}

#ifdef VELTRANE_BAKED_ICON
// Drawn by this file's own code at build time (bake/), so that a window's or the tray's start
// draws nothing.
extern const std::uint8_t kBakedAppIcon[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4];

Result<Image> app_icon_rgba(std::uint32_t size) {
    // The baked array fits this one size. The bake program calls draw_app_icon_rgba directly, so
    // it does not depend on the array it produces.
    if (size != WINDOW_ICON_SIZE) return draw_app_icon_rgba(size);
    Image icon(size, size);
    std::copy(std::begin(kBakedAppIcon), std::end(kBakedAppIcon), icon.rgba.begin());
    return icon;
}
#else
Result<Image> app_icon_rgba(std::uint32_t size) { return draw_app_icon_rgba(size); }
#endif

}  // namespace veltrane
