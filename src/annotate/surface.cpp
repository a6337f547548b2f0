/*
 * Draws fills and strokes over an image through cairo, converting just the 64-pixel tiles that a
 * mark's box touches. Path records operations and coordinates; a drawing call turns the path's
 * bounds into a clipped pixel box, loads the tiles under it into premultiplied band buffers, and
 * replays the path into each band it meets. A tile is either untouched, loaded, or pending, which
 * means that a solid fill waits for it in `dim`. The image's pixels stay unchanged until finish()
 * writes loaded tiles back and applies the waiting fills, so finish() has to follow the drawing
 * calls.
 */
#include "annotate/surface.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cairo.h>

#include "annotate/convert.h"
#include "annotate/page_buffer.h"
#include "base/parallel.h"

namespace veltrane {

// ---- Path ----

void Path::add(double x, double y) {
    // One infinite or NaN coordinate marks the whole path; fill, stroke and fill_outside then skip
    // it instead of handing the value to cairo.
    if (!std::isfinite(x) || !std::isfinite(y)) finite_ = false;
    coords_.push_back(x);
    coords_.push_back(y);
}

void Path::move_to(double x, double y) {
    ops_.push_back(Op::Move);
    add(x, y);
    cur_x_ = start_x_ = x;
    cur_y_ = start_y_ = y;
}

void Path::line_to(double x, double y) {
    // A line with nothing before it only sets the starting point, so that a path built by these
    // methods begins with a Move.
    if (ops_.empty()) return move_to(x, y);
    ops_.push_back(Op::Line);
    add(x, y);
    cur_x_ = x;
    cur_y_ = y;
}

void Path::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
    // With no current point, the curve starts at its own first control point.
    if (ops_.empty()) move_to(x1, y1);
    ops_.push_back(Op::Cubic);
    add(x1, y1);
    add(x2, y2);
    add(x, y);
    cur_x_ = x;
    cur_y_ = y;
}

void Path::quad_to(double cx, double cy, double x, double y) {
    // The move has to come before the next line reads the current point, which is the curve's
    // start.
    if (ops_.empty()) move_to(cx, cy);
    const double x0 = cur_x_, y0 = cur_y_;
    // Raises the quadratic to the equivalent cubic: each control point lies two thirds of the way
    // from its end to the single control point. From x = 0 to x = 6 with the control at 3, the
    // cubic's controls are at 2 and 4.
    cubic_to(x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0), x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y),
             x, y);
}

void Path::close() {
    // Closing an empty or just closed path does nothing. Otherwise the current point returns to
    // the subpath's start, where a following quad_to begins.
    if (ops_.empty() || ops_.back() == Op::Close) return;
    ops_.push_back(Op::Close);
    cur_x_ = start_x_;
    cur_y_ = start_y_;
}

// Four cubics, one per quarter, start at the right-hand end and pass y = b, x = l and y = t in
// turn. `k` is the control points' distance from the ends as a fraction of the radius: for l = 0
// and r = 10, rx is 5 and the horizontal handles are about 2.76 long.
void Path::oval(double l, double t, double r, double b) {
    constexpr double k = 0.5522847498;
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    move_to(cx + rx, cy);
    cubic_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    cubic_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    cubic_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    cubic_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    close();
}

// Operations and coordinates are joined in the same order, which keeps replay's coordinate index
// in step. An empty `other` leaves the current point alone.
void Path::append(const Path& other) {
    ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
    coords_.insert(coords_.end(), other.coords_.begin(), other.coords_.end());
    finite_ = finite_ && other.finite_;
    if (!other.ops_.empty()) {
        cur_x_ = other.cur_x_;
        cur_y_ = other.cur_y_;
        start_x_ = other.start_x_;
        start_y_ = other.start_y_;
    }
}

// Control points count too, so the box may be larger than the curve but does not cut it off. A
// path without points gives an inverted, infinite box; the callers here test for an empty path
// first.
std::array<double, 4> Path::bounds() const {
    std::array<double, 4> b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i + 1 < coords_.size(); i += 2) {
        b[0] = std::min(b[0], coords_[i]);
        b[1] = std::min(b[1], coords_[i + 1]);
        b[2] = std::max(b[2], coords_[i]);
        b[3] = std::max(b[3], coords_[i + 1]);
    }
    return b;
}

// ---- Surface ----

namespace {

// Side of the square unit in which pixels are loaded, filled and written back. BAND is a multiple
// of it (511 × 64 = 32704, under the 32767 limit), so a tile lies in exactly one band; at() and
// mark_dirty() rely on that.
constexpr std::uint32_t TILE = 64;
// The rasteriser takes at most 32767 pixels a side: bigger images are drawn in bands of this
// many pixels (whole tiles), each with a buffer and a rasteriser of its own.
constexpr std::uint32_t BAND = 511 * TILE;
// Coordinates passed to a band stay this close to it, well inside the rasteriser's fixed-point range.
constexpr double BAND_REACH = double(1 << 21);

}  // namespace

struct Surface::Impl {
    // A part of the image with the cairo objects that draw on it. The surface uses the memory of
    // `buffer` without owning it.
    struct Band {
        std::uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
        std::unique_ptr<PageBuffer> buffer;
        std::size_t stride = 0;
        cairo_surface_t* surface = nullptr;
        cairo_t* cr = nullptr;
        // The context goes before its surface, and `buffer`, a member, is freed after this body
        // has run, so cairo's objects do not outlive their pixels. The null checks cover a band
        // that over() gave up on halfway.
        ~Band() {
            if (cr) cairo_destroy(cr);
            if (surface) cairo_surface_destroy(surface);
        }
        PixelBox box() const { return {x0, y0, std::int64_t(x0) + width, std::int64_t(y0) + height}; }
    };
    // Row by row, `bands_x` to a row; band_at() computes its index from this order.
    std::vector<std::unique_ptr<Band>> bands;
    std::uint32_t bands_x = 0;
    std::uint32_t tiles_x = 0, tiles_y = 0;
    // One flag per tile, row by row: non-zero once the band buffer, not the image, holds the
    // tile's current pixels.
    std::vector<std::uint8_t> loaded;
    // Tiles that fill_outside covers without the rasteriser, not yet loaded: `dim` is applied to
    // them when they are loaded, or straight into the image at finish().
    std::vector<std::uint8_t> pending;
    // A single table serves all pending tiles, which is why fill_outside settles the earlier ones
    // before it replaces the table.
    SolidOver dim{};

    Band& band_at(std::uint32_t x, std::uint32_t y) { return *bands[std::size_t(y / BAND) * bands_x + x / BAND]; }
    // Address of an image pixel in its band's buffer. With x = 40000 the band is 40000 / 32704 = 1
    // and the column in it 7296. The pointer is good for a run up to the band's right edge;
    // callers stay within one tile.
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        Band& b = band_at(x, y);
        return b.buffer->get() + std::size_t(y - b.y0) * b.stride + std::size_t(x - b.x0) * 4;
    }
    // Calls fn(band, part of `box` in it) for every band that `box` touches.
    template <class Fn>
    void each_band(const PixelBox& box, Fn&& fn) {
        for (auto& b : bands) {
            const PixelBox o = b->box();
            const PixelBox part{std::max(box.x0, o.x0), std::max(box.y0, o.y0), std::min(box.x1, o.x1),
                                std::min(box.y1, o.y1)};
            if (!part.empty()) fn(*b, part);
        }
    }
    // Cairo requires a flush before its surface memory is accessed directly, and a dirty mark
    // after that memory has been changed.
    void flush() {
        for (auto& b : bands) cairo_surface_flush(b->surface);
    }
    void mark_dirty(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
        // The band is chosen from the top left corner alone, so the rectangle must not cross into
        // another band. Callers pass one tile at a time.
        Band& b = band_at(x0, y0);
        cairo_surface_mark_dirty_rectangle(b.surface, int(x0 - b.x0), int(y0 - b.y0), int(w), int(h));
    }
};

// `limit_` is how far outside the image a coordinate may lie before it is clamped: for 2000 × 1000
// pixels it is 3024, so x is held to [-3024, 5024].
Surface::Surface(Image& image)
    : image_(image),
      width_(image.width),
      height_(image.height),
      limit_(double(std::max(image.width, image.height)) + 1024.0),
      impl_(std::make_unique<Impl>()) {}

Surface::~Surface() = default;

Result<std::unique_ptr<Surface>> Surface::over(Image& image) {
    // The byte count must match the dimensions exactly, since later steps address whole tile rows
    // without checking again. The product is taken in std::size_t so that it does not wrap at 32
    // bits.
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail("image is empty");
    std::unique_ptr<Surface> s(new Surface(image));
    Impl& im = *s->impl_;
    // Rounded up, so a remainder gets a narrower band: a width of 40000 gives two, 32704 and 7296
    // pixels wide.
    im.bands_x = (image.width + BAND - 1) / BAND;
    const std::uint32_t bands_y = (image.height + BAND - 1) / BAND;
    for (std::uint32_t by = 0; by < bands_y; ++by) {
        for (std::uint32_t bx = 0; bx < im.bands_x; ++bx) {
            auto b = std::make_unique<Impl::Band>();
            b->x0 = bx * BAND;
            b->y0 = by * BAND;
            b->width = std::min(BAND, image.width - b->x0);
            b->height = std::min(BAND, image.height - b->y0);
            const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(b->width));
            if (stride <= 0) return fail("image is empty");
            b->stride = std::size_t(stride);
            // Small pages: a mark touches rows of a few tiles, and a large page would take in
            // every row it spans across the whole width.
            b->buffer = std::make_unique<PageBuffer>(b->stride * b->height, PageBuffer::Pages::Small);
            if (!b->buffer->get()) return fail("image is empty");
            b->surface = cairo_image_surface_create_for_data(b->buffer->get(), CAIRO_FORMAT_ARGB32, int(b->width),
                                                             int(b->height), stride);
            if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) return fail("image is empty");
            b->cr = cairo_create(b->surface);
            if (cairo_status(b->cr) != CAIRO_STATUS_SUCCESS) return fail("image is empty");
            cairo_set_antialias(b->cr, CAIRO_ANTIALIAS_DEFAULT);
            cairo_set_operator(b->cr, CAIRO_OPERATOR_OVER);
            // Paths and clips are given in image pixels.
            cairo_translate(b->cr, -double(b->x0), -double(b->y0));
            im.bands.push_back(std::move(b));
        }
    }
    im.tiles_x = (image.width + TILE - 1) / TILE;
    im.tiles_y = (image.height + TILE - 1) / TILE;
    // No pixels are converted yet; load() does that when a tile is first needed.
    im.loaded.assign(std::size_t(im.tiles_x) * im.tiles_y, 0);
    im.pending.assign(im.loaded.size(), 0);
    return s;
}

// Makes sure that the tiles under `box` are in the band buffers, with any waiting fill applied,
// and returns the box clipped to the image. Tiles already loaded are left as they are, because
// they may hold drawing that the image lacks.
PixelBox Surface::load(PixelBox box) {
    box.x0 = std::clamp<std::int64_t>(box.x0, 0, width_);
    box.x1 = std::clamp<std::int64_t>(box.x1, 0, width_);
    box.y0 = std::clamp<std::int64_t>(box.y0, 0, height_);
    box.y1 = std::clamp<std::int64_t>(box.y1, 0, height_);
    // Must precede the tile arithmetic: with x1 = 0, x1 - 1 would turn into a huge unsigned
    // number.
    if (box.empty()) return box;
    Impl& im = *impl_;
    // x1 is exclusive, hence the - 1: a box ending at 64 needs tile 0 only, one ending at 65 needs
    // tile 1 as well.
    const std::uint32_t tx0 = std::uint32_t(box.x0) / TILE, tx1 = std::uint32_t(box.x1 - 1) / TILE;
    const std::uint32_t ty0 = std::uint32_t(box.y0) / TILE, ty1 = std::uint32_t(box.y1 - 1) / TILE;
    std::vector<std::uint32_t> todo;
    for (std::uint32_t ty = ty0; ty <= ty1; ++ty)
        for (std::uint32_t tx = tx0; tx <= tx1; ++tx)
            if (!im.loaded[std::size_t(ty) * im.tiles_x + tx]) {
                // Flagged while the list is built on the calling thread; the workers below do not
                // touch `loaded`.
                im.loaded[std::size_t(ty) * im.tiles_x + tx] = 1;
                todo.push_back(ty * im.tiles_x + tx);
            }
    if (todo.empty()) return box;
    im.flush();
    // Each listed tile covers its own pixels, so the threads write to separate parts of the
    // buffers.
    parallel_ranges(todo.size(), TILE * TILE, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::uint32_t x0 = (todo[i] % im.tiles_x) * TILE, y0 = (todo[i] / im.tiles_x) * TILE;
            const std::uint32_t x1 = std::min(x0 + TILE, width_), y1 = std::min(y0 + TILE, height_);
            const bool dim = im.pending[todo[i]] != 0;
            for (std::uint32_t y = y0; y < y1; ++y) {
                rgba_to_premul_bgra(image_.pixel(x0, y), im.at(x0, y), x1 - x0);
                // After the conversion, because the table maps premultiplied channel values.
                if (dim) solid_over_bgra(im.dim, im.at(x0, y), x1 - x0);
            }
        }
    });
    // The pending flags are cleared after the parallel part, whose workers still read them. Cairo
    // is told of the changes here too, on one thread.
    for (std::uint32_t t : todo) {
        im.pending[t] = 0;
        const std::uint32_t x0 = (t % im.tiles_x) * TILE, y0 = (t / im.tiles_x) * TILE;
        im.mark_dirty(x0, y0, std::min(TILE, width_ - x0), std::min(TILE, height_ - y0));
    }
    return box;
}

void Surface::load_tile(std::uint32_t t) {
    const std::uint32_t x0 = (t % impl_->tiles_x) * TILE, y0 = (t / impl_->tiles_x) * TILE;
    load({x0, y0, std::min(x0 + TILE, width_), std::min(y0 + TILE, height_)});
}

// Clamping comes before the conversion to integers, so a huge finite coordinate cannot overflow
// it. The box is rounded outwards: 10.4 to 20.2 grown by 2 becomes 8 to 23. A shape wholly off the
// image yields an empty or inverted box.
PixelBox Surface::device_box(const std::array<double, 4>& b, double grow) const {
    auto cx = [&](double v) { return std::clamp(v, -limit_, double(width_) + limit_); };
    auto cy = [&](double v) { return std::clamp(v, -limit_, double(height_) + limit_); };
    PixelBox box{std::int64_t(std::floor(cx(b[0]) - grow)), std::int64_t(std::floor(cy(b[1]) - grow)),
                 std::int64_t(std::ceil(cx(b[2]) + grow)), std::int64_t(std::ceil(cy(b[3]) + grow))};
    box.x0 = std::max<std::int64_t>(box.x0, 0);
    box.y0 = std::max<std::int64_t>(box.y0, 0);
    box.x1 = std::min<std::int64_t>(box.x1, width_);
    box.y1 = std::min<std::int64_t>(box.y1, height_);
    return box;
}

// Rebuilds the path in `cr`, replacing any current one, with each coordinate clamped to both the
// image's limit and the band's reach. Coordinates remain in image pixels, as the context's
// translation expects. The path must be finite, since a NaN would pass through the clamp.
void Surface::replay(cairo_t* cr, const PixelBox& band, const Path& path) {
    cairo_new_path(cr);
    const double lx0 = std::max(-limit_, double(band.x0) - BAND_REACH);
    const double lx1 = std::min(double(width_) + limit_, double(band.x1) + BAND_REACH);
    const double ly0 = std::max(-limit_, double(band.y0) - BAND_REACH);
    const double ly1 = std::min(double(height_) + limit_, double(band.y1) + BAND_REACH);
    const auto& c = path.coords();
    auto X = [&](std::size_t i) { return std::clamp(c[i], lx0, lx1); };
    auto Y = [&](std::size_t i) { return std::clamp(c[i], ly0, ly1); };
    // Index of the next unread coordinate. It advances by two for a move or line, six for a cubic
    // and none for a close, matching what the Path methods stored.
    std::size_t k = 0;
    for (Path::Op op : path.ops()) {
        switch (op) {
            case Path::Op::Move:
                cairo_move_to(cr, X(k), Y(k + 1));
                k += 2;
                break;
            case Path::Op::Line:
                cairo_line_to(cr, X(k), Y(k + 1));
                k += 2;
                break;
            case Path::Op::Cubic:
                cairo_curve_to(cr, X(k), Y(k + 1), X(k + 2), Y(k + 3), X(k + 4), Y(k + 5));
                k += 6;
                break;
            case Path::Op::Close: cairo_close_path(cr); break;
        }
    }
}

namespace {
void set_colour(cairo_t* cr, const MarkColour& c) {
    // A channel that is not finite counts as 0, so a NaN alpha draws nothing.
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(double(v), 0.0, 1.0) : 0.0; };
    cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a));
}
// Cairo intersects a new clip with the current one, so callers wrap this in save and restore;
// otherwise the clips of successive marks would add up.
void clip_to(cairo_t* cr, const PixelBox& box) {
    cairo_new_path(cr);
    cairo_rectangle(cr, double(box.x0), double(box.y0), double(box.x1 - box.x0), double(box.y1 - box.y0));
    cairo_clip(cr);
}
}  // namespace

void Surface::fill(const Path& path, const MarkColour& colour, FillRule rule, const Path* clip) {
    if (path.empty() || !path.finite()) return;
    if (clip && (clip->empty() || !clip->finite())) return;
    PixelBox box = device_box(path.bounds(), 2);
    if (clip) {
        const PixelBox cb = device_box(clip->bounds(), 2);
        // The shape's box and the clip's box may not meet at all; the result is then empty and no
        // tile is loaded.
        box = {std::max(box.x0, cb.x0), std::max(box.y0, cb.y0), std::min(box.x1, cb.x1), std::min(box.y1, cb.y1)};
    }
    if (box.empty()) return;
    // Has to come before drawing: the fill blends with what the buffer holds, and loading a tile
    // afterwards would overwrite the mark.
    load(box);
    impl_->each_band(box, [&](Impl::Band& band, const PixelBox& part) {
        cairo_t* cr = band.cr;
        cairo_save(cr);
        // Keeps cairo within the pixels just loaded, even where the path reaches further.
        clip_to(cr, part);
        if (clip) {
            replay(cr, band.box(), *clip);
            // The clip always uses the winding rule; `rule` applies to the filled path alone.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        replay(cr, band.box(), path);
        set_colour(cr, colour);
        cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        cairo_restore(cr);
    });
}

void Surface::stroke(const Path& path, const MarkColour& colour, double width, StrokeStyle style) {
    if (path.empty() || !path.finite() || !std::isfinite(width) || width <= 0) return;
    // A mitred corner can stick out by half the width times the miter limit: width 4 and limit 10
    // give 20 pixels, against 2 for round joins. The 2 added below leaves room for anti-aliasing.
    const double reach = width / 2 * (style.join == LineJoin::Miter ? std::max(1.0, style.miter_limit) : 1.0);
    const PixelBox box = device_box(path.bounds(), reach + 2);
    if (box.empty()) return;
    load(box);
    impl_->each_band(box, [&](Impl::Band& band, const PixelBox& part) {
        cairo_t* cr = band.cr;
        cairo_save(cr);
        clip_to(cr, part);
        replay(cr, band.box(), path);
        set_colour(cr, colour);
        cairo_set_line_width(cr, width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, style.join == LineJoin::Miter ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
        cairo_set_miter_limit(cr, style.miter_limit);
        cairo_stroke(cr);
        cairo_restore(cr);
    });
}

// Fills everything but the holes, by the even-odd rule. Tiles are sorted into three kinds: those
// near a hole's edge go through cairo, those within a hole are skipped, and the rest are filled
// from a lookup table, at once if loaded and otherwise later.
void Surface::fill_outside(const std::vector<Hole>& holes, const MarkColour& colour) {
    Impl& im = *impl_;
    const std::uint32_t tiles = im.tiles_x * im.tiles_y;
    // Only one fill can wait per tile: an earlier one is carried out first.
    for (std::uint32_t t = 0; t < tiles; ++t)
        if (im.pending[t]) load_tile(t);
    // Per tile: 0 fill directly, 1 leave alone, 2 an edge crosses it (the rasteriser draws it).
    enum : std::uint8_t { FILL = 0, KEEP = 1, EDGE = 2 };
    std::vector<std::uint8_t> kind(tiles, FILL);
    // Holds a parity, not a count: each hole containing the tile flips it. Under even-odd, a tile
    // inside two overlapping holes is filled again, and its parity is back to 0.
    std::vector<std::uint8_t> inside_count(tiles, 0);
    Path all;
    // The image's outline is the first contour: a point outside the holes is enclosed once and
    // filled, a point in one hole twice and left alone.
    all.move_to(0, 0);
    all.line_to(width_, 0);
    all.line_to(width_, height_);
    all.line_to(0, height_);
    all.close();
    for (const Hole& hole : holes) {
        if (hole.path.empty() || !hole.path.finite()) continue;
        all.append(hole.path);
        // Tiles beyond this box cannot be affected by the hole and keep their kind.
        const PixelBox outer = device_box(hole.path.bounds(), 2);
        if (outer.empty()) continue;
        for (std::int64_t ty = outer.y0 / TILE; ty * TILE < outer.y1; ++ty) {
            for (std::int64_t tx = outer.x0 / TILE; tx * TILE < outer.x1; ++tx) {
                const std::size_t t = std::size_t(ty) * im.tiles_x + std::size_t(tx);
                const std::int64_t x0 = tx * TILE, y0 = ty * TILE;
                const std::int64_t x1 = std::min<std::int64_t>(x0 + TILE, width_),
                                   y1 = std::min<std::int64_t>(y0 + TILE, height_);
                // `inside` must lie wholly within the hole's path, since tiles in it are decided
                // without looking at the path. Any other tile in the outer box counts as an edge
                // tile, even if no edge crosses it; that costs time but gives the same pixels.
                const bool within =
                    x0 >= hole.inside.x0 && x1 <= hole.inside.x1 && y0 >= hole.inside.y0 && y1 <= hole.inside.y1;
                if (within)
                    inside_count[t] ^= 1;
                else
                    kind[t] = EDGE;
            }
        }
    }
    // An edge from any hole outweighs the parity, as the rasteriser then draws the tile with all
    // contours together.
    for (std::uint32_t t = 0; t < tiles; ++t)
        if (kind[t] != EDGE && inside_count[t]) kind[t] = KEEP;

    // The edge tiles, through the rasteriser, clipped to exactly those tiles (per band).
    std::vector<Path> clips(im.bands.size());
    for (std::uint32_t t = 0; t < tiles; ++t) {
        if (kind[t] != EDGE) continue;
        const std::uint32_t x0 = (t % im.tiles_x) * TILE, y0 = (t / im.tiles_x) * TILE;
        const PixelBox box{x0, y0, std::min(x0 + TILE, width_), std::min(y0 + TILE, height_)};
        load(box);
        Path& clip = clips[std::size_t(y0 / BAND) * im.bands_x + x0 / BAND];
        clip.move_to(double(box.x0), double(box.y0));
        clip.line_to(double(box.x1), double(box.y0));
        clip.line_to(double(box.x1), double(box.y1));
        clip.line_to(double(box.x0), double(box.y1));
        clip.close();
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].empty()) continue;
        Impl::Band& band = *im.bands[i];
        cairo_t* cr = band.cr;
        cairo_save(cr);
        replay(cr, band.box(), clips[i]);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
        replay(cr, band.box(), all);
        set_colour(cr, colour);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    // The other tiles get the same per-channel result, looked up in a table that the rasteriser
    // itself filled: source-over of a solid colour at full coverage is a function of each
    // destination channel alone.
    // table[c][v]: channel c (B, G, R, A in memory) of value v after the fill.
    SolidOver op;
    {
        // Pixel v has all four bytes equal to v, a valid premultiplied colour whose layout does
        // not depend on byte order. One fill over the 256 pixels thus gives the result for each
        // possible channel value.
        std::vector<std::uint8_t> ramp(256 * 4);
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 4; ++c) ramp[v * 4 + c] = std::uint8_t(v);
        cairo_surface_t* rs = cairo_image_surface_create_for_data(ramp.data(), CAIRO_FORMAT_ARGB32, 256, 1, 256 * 4);
        cairo_t* rc = cairo_create(rs);
        // A slanted figure, so the fill takes the same anti-aliased path as the holes' edges.
        cairo_move_to(rc, -10, -10);
        cairo_line_to(rc, 300, -9);
        cairo_line_to(rc, 290, 11);
        cairo_line_to(rc, -9, 10);
        cairo_close_path(rc);
        set_colour(rc, colour);
        cairo_fill(rc);
        // Needed before `ramp` is read below. With black at alpha 0.55, a colour entry of 200 ends
        // up near 90, while alpha 255 stays 255.
        cairo_surface_flush(rs);
        cairo_destroy(rc);
        cairo_surface_destroy(rs);
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 4; ++c) op.table[c][v] = ramp[v * 4 + c];
    }
    op.derive_linear();

    // Loaded tiles are filled in the buffer now; the others wait, so the image stays as it was.
    im.dim = op;
    std::vector<std::uint32_t> now;
    // `dim` could be replaced just above because the tiles waiting for the old table were loaded
    // at the start. Kept tiles need nothing, and edge tiles have already been drawn.
    for (std::uint32_t t = 0; t < tiles; ++t) {
        if (kind[t] != FILL) continue;
        if (im.loaded[t])
            now.push_back(t);
        else
            im.pending[t] = 1;
    }
    if (now.empty()) return;
    // The workers write to the buffers behind cairo's back, so it is flushed first and told of the
    // changed tiles afterwards.
    im.flush();
    parallel_ranges(now.size(), TILE * TILE, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::uint32_t x0 = (now[i] % im.tiles_x) * TILE, y0 = (now[i] / im.tiles_x) * TILE;
            const std::uint32_t x1 = std::min(x0 + TILE, width_), y1 = std::min(y0 + TILE, height_);
            for (std::uint32_t y = y0; y < y1; ++y) solid_over_bgra(op, im.at(x0, y), x1 - x0);
        }
    });
    for (std::uint32_t t : now) {
        const std::uint32_t x0 = (t % im.tiles_x) * TILE, y0 = (t / im.tiles_x) * TILE;
        im.mark_dirty(x0, y0, std::min(TILE, width_ - x0), std::min(TILE, height_ - y0));
    }
}

// Writes the result into the image, or fails before changing any of its pixels. A cairo context
// keeps its first error, so one check per band covers all the drawing before it.
Status Surface::finish() {
    Impl& im = *impl_;
    im.flush();
    for (const auto& b : im.bands)
        if (cairo_status(b->cr) != CAIRO_STATUS_SUCCESS) return fail("render failed");
    // Runs `row(x0, y, width)` over every row of each flagged tile, tiles spread over threads.
    auto each_flagged_row = [&](const auto& flags, auto&& row) {
        std::vector<std::uint32_t> tiles;
        for (std::uint32_t t = 0; t < flags.size(); ++t)
            if (flags[t]) tiles.push_back(t);
        parallel_ranges(tiles.size(), TILE * TILE, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
                const std::uint32_t x0 = (tiles[i] % im.tiles_x) * TILE, y0 = (tiles[i] / im.tiles_x) * TILE;
                const std::uint32_t x1 = std::min(x0 + TILE, width_), y1 = std::min(y0 + TILE, height_);
                for (std::uint32_t y = y0; y < y1; ++y) row(x0, y, x1 - x0);
            }
        });
    };
    // The whole tile is converted back, including pixels that no mark touched.
    each_flagged_row(im.loaded, [&](std::uint32_t x0, std::uint32_t y, std::uint32_t n) {
        premul_bgra_to_rgba(im.at(x0, y), image_.pixel(x0, y), n);
    });
    // Waiting tiles skip the buffers and are filled directly in the image. load() clears the
    // pending flag and fill_outside sets it on unloaded tiles only, so no tile is handled by both
    // passes.
    each_flagged_row(im.pending,
                     [&](std::uint32_t x0, std::uint32_t y, std::uint32_t n) { solid_over_rgba(im.dim, image_.pixel(x0, y), n); });
    // The image now holds the current pixels, so later drawing must load its tiles afresh.
    std::fill(im.loaded.begin(), im.loaded.end(), 0);
    std::fill(im.pending.begin(), im.pending.end(), 0);
    return {};
}

}  // namespace veltrane
