/*
 * Builds the result picture from the frozen screenshot: the selection is converted from points to
 * pixels, cut out, given its marks and, when a preset is chosen, set on a gradient with a shadow
 * and rounded corners. compose_background runs that whole chain, with render_marked_crop and
 * compose_on_background as its two halves. The stages read their input and return a new image, so
 * the screenshot stays unchanged. An empty optional can mean either no usable selection or a
 * failed render; the error text of compose_on_background is dropped on the way.
 */
#include "overlay/final_image.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "annotate/draw.h"
#include "annotate/render.h"
#include "base/numeric.h"
#include "overlay/overlay.h"

namespace veltrane {

// For 1920 by 1080 the padding is 0.07 * 1920 = 134.4, rounded to 134, the canvas 2188 by 1348,
// and the radius 27 is cut to 18. The canvas sides are 64-bit, so the sum can't wrap before the
// caller checks it.
BackgroundGeometry background_geometry(std::uint32_t w, std::uint32_t h) {
    BackgroundGeometry g;
    g.padding = round_u32(std::clamp(0.07 * std::max(w, h), 32.0, 160.0));
    g.canvas_width = std::uint64_t(w) + 2ull * g.padding;
    g.canvas_height = std::uint64_t(h) + 2ull * g.padding;
    g.radius = std::clamp(0.025f * static_cast<float>(std::min(w, h)), 6.0f, 18.0f);
    return g;
}

std::optional<PixelRect> selection_pixels(const Image& img, const Rect& screen_rect, const std::optional<Rect>& selection) {
    if (!selection) return std::nullopt;
    // One scale, taken from the widths, serves both axes; the minimum of 1 avoids a division by
    // zero.
    const double s = double(img.width) / std::max(screen_rect.width(), 1.0f);
    const Rect& sel = *selection;
    // The selection's pixel edges, then cut to the image: a selection that starts left of the
    // image loses the part outside it instead of gaining pixels on its right.
    std::int64_t x0 = round_i64(s * (sel.min.x - screen_rect.min.x));
    std::int64_t y0 = round_i64(s * (sel.min.y - screen_rect.min.y));
    std::int64_t wp = round_i64(s * sel.width()), hp = round_i64(s * sel.height());
    if (wp <= 0 || hp <= 0) return std::nullopt;
    // Needs x0 and y0 before they are clamped: x0 -10 with width 50 ends at 40, and the clamped
    // rectangle keeps 40 pixels.
    std::int64_t x1 = std::min<std::int64_t>(x0 + wp, img.width), y1 = std::min<std::int64_t>(y0 + hp, img.height);
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    // A selection wholly outside the image ends up with crossed edges, whose difference would wrap
    // in the unsigned conversion below.
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return PixelRect{std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
}

std::optional<PixelRect> selection_pixels(const OverlayApp& app) {
    if (!app.selection) return std::nullopt;
    if (!app.screenshot) panic_no_screenshot();
    return selection_pixels(*app.screenshot, app.screen_rect, app.selection);
}

namespace {

// The rectangle must lie inside the image, as selection_pixels guarantees, because the copy has no
// bounds check. It goes row by row since the source rows are longer than the cut ones.
Image cut(const Image& img, const PixelRect& c) {
    Image out(c.width, c.height);
    for (std::uint32_t j = 0; j < c.height; ++j)
        std::memcpy(out.pixel(0, j), img.pixel(c.x, c.y + j), std::size_t(c.width) * 4);
    return out;
}

}  // namespace

std::optional<Image> crop_selection(const OverlayApp& app) {
    auto c = selection_pixels(app);
    if (!c) return std::nullopt;
    return cut(*app.screenshot, *c);
}

std::optional<Image> render_marked_crop(const Image& img, const Rect& screen_rect, const std::optional<Rect>& sel,
                                        const std::vector<Annotation>& marks) {
    auto c = selection_pixels(img, screen_rect, sel);
    if (!c) return std::nullopt;
    Image crop = cut(img, *c);
    if (marks.empty()) return crop;
    std::vector<Annotation> moved;
    moved.reserve(marks.size());
    // Marks are in pixels of the full image, so they move by the crop's origin: with the crop at x
    // 300, a mark at 320 lands at 20.
    for (const auto& m : marks) moved.push_back(offset_annotation(m, -float(c->x), -float(c->y)));
    // Passes the longer side of the full image, not of the crop, matching how mark_at_pointer
    // derives its stroke unit.
    auto r = render_annotations(crop, moved, std::max(img.width, img.height));
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<Image> render_marked_crop(const OverlayApp& app) {
    if (app.selection && !app.screenshot) panic_no_screenshot();
    if (!app.selection) return std::nullopt;
    return render_marked_crop(*app.screenshot, app.screen_rect, app.selection, app.editor.document.marks());
}

namespace {

struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};

// Operations and coordinates are separate lists; k has to advance by exactly what each operation
// uses, or all later points shift.
void replay(cairo_t* cr, const Path& path) {
    const auto& c = path.coords();
    std::size_t k = 0;
    for (Path::Op op : path.ops()) {
        switch (op) {
        case Path::Op::Move: cairo_move_to(cr, c[k], c[k + 1]); k += 2; break;
        case Path::Op::Line: cairo_line_to(cr, c[k], c[k + 1]); k += 2; break;
        case Path::Op::Cubic: cairo_curve_to(cr, c[k], c[k + 1], c[k + 2], c[k + 3], c[k + 4], c[k + 5]); k += 6; break;
        case Path::Op::Close: cairo_close_path(cr); break;
        }
    }
}

bool rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    auto p = rounded_rect_path(float(x), float(y), float(w), float(h), float(r));
    if (!p) return false;
    // Cairo adds to the current path, so leftovers would be filled along with this shape.
    cairo_new_path(cr);
    replay(cr, *p);
    return true;
}

}  // namespace

Result<Image> compose_on_background(const Image& image, const BackgroundPreset& preset) {
    const std::uint32_t w = image.width, h = image.height;
    const BackgroundGeometry g = background_geometry(w, h);
    if (g.canvas_width == 0 || g.canvas_height == 0 || g.canvas_width > 536870911) return fail("image too large");
    // The copy loop further down reads w * h * 4 bytes, so the buffer's size is verified here
    // first.
    if (w == 0 || h == 0 || image.rgba.size() != std::size_t(w) * h * 4) return fail("empty image");
    // The rasteriser takes sides up to 32767 pixels.
    if (g.canvas_width > 32767 || g.canvas_height > 32767) return fail("render failed");
    const int cw = int(g.canvas_width), ch = int(g.canvas_height);

    // The canvas buffer is the result's: Cairo draws premultiplied B,G,R,A into it; every pixel
    // ends opaque, so turning it into RGBA is a swap of two bytes.
    Image out{std::uint32_t(cw), std::uint32_t(ch)};
    // The surface borrows the buffer of out without owning it; out must be neither resized nor
    // moved while the surface exists.
    std::unique_ptr<cairo_surface_t, CairoDeleter> canvas(
        cairo_image_surface_create_for_data(out.rgba.data(), CAIRO_FORMAT_ARGB32, cw, ch, cw * 4));
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return fail("image too large");
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(canvas.get()));

    // Runs from the top left corner to the bottom right one.
    std::unique_ptr<cairo_pattern_t, CairoDeleter> grad(cairo_pattern_create_linear(0, 0, cw, ch));
    if (cairo_pattern_status(grad.get()) != CAIRO_STATUS_SUCCESS) return fail("gradient");
    auto stop = [&](double at, const std::array<std::uint8_t, 3>& c) {
        cairo_pattern_add_color_stop_rgba(grad.get(), at, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1.0);
    };
    stop(0, preset.start);
    stop(1, preset.end);
    cairo_pattern_set_extend(grad.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr.get(), grad.get());
    cairo_paint(cr.get());

    const double P = g.padding;
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 0.028);
    // Twelve faint, shrinking rectangles pile up into a soft shadow. With P 100 they extend 35
    // down to about 2.9 pixels beyond the picture, shifted down by 12. Where all twelve overlap,
    // the black adds up to 1 - 0.972^12, about 29 percent.
    for (int i = 0; i < 12; ++i) {
        double z = (1.0 - i / 12.0) * 0.35 * P;
        if (rounded(cr.get(), P - z, P - z + 0.12 * P, w + 2 * z, h + 2 * z, g.radius + z)) cairo_fill(cr.get());
    }

    // The picture as a pattern: its RGBA turned into Cairo's opaque-or-premultiplied B,G,R,A.
    std::unique_ptr<cairo_surface_t, CairoDeleter> pic(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h)));
    if (cairo_surface_status(pic.get()) != CAIRO_STATUS_SUCCESS) return fail("empty image");
    // Cairo requires a flush before its pixels are written directly and the mark_dirty call
    // afterwards, or it may work from stale data.
    cairo_surface_flush(pic.get());
    unsigned char* pd = cairo_image_surface_get_data(pic.get());
    const int ps = cairo_image_surface_get_stride(pic.get());
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = image.pixel(0, y);
        std::uint8_t* d = pd + std::size_t(y) * ps;
        for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            unsigned a = s[3];
            // Adding 127 rounds the division to the nearest value: 200 at alpha 128 gives 25727 /
            // 255 = 100.
            d[0] = std::uint8_t((s[2] * a + 127) / 255);
            d[1] = std::uint8_t((s[1] * a + 127) / 255);
            d[2] = std::uint8_t((s[0] * a + 127) / 255);
            d[3] = std::uint8_t(a);
        }
    }
    cairo_surface_mark_dirty(pic.get());
    cairo_set_source_surface(cr.get(), pic.get(), P, P);
    // The filter belongs to the current source, so it is set after the source. The picture sits at
    // whole pixels and at its own size, so nearest copies its pixels without blurring.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    if (!rounded(cr.get(), P, P, w, h, g.radius)) return fail("empty image");
    cairo_fill(cr.get());
    // The context goes first and the canvas after its flush, so that all drawing has reached the
    // buffer and Cairo has let go of it before the loop below rewrites the bytes.
    cr.reset();
    cairo_surface_flush(canvas.get());
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return fail("render failed");
    canvas.reset();

    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        std::swap(out.rgba[i], out.rgba[i + 2]);
        out.rgba[i + 3] = 255;
    }
    return out;
}

std::optional<Image> compose_background(const OverlayApp& app) {
    auto image = render_marked_crop(app);
    if (!image) return std::nullopt;
    // Without a preset the marked crop is the result, with no padding and square corners.
    if (!app.editor.tools.background_preset) return image;
    auto out = compose_on_background(*image, background_preset_at(*app.editor.tools.background_preset));
    if (!out) return std::nullopt;
    return std::move(*out);
}

}  // namespace veltrane
