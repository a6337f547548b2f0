#pragma once
// Vector paths and a drawing surface over an RGBA image, rasterised with Cairo.
//
// The surface draws into a buffer of its own. Cairo needs premultiplied B,G,R,A, so the image is
// converted lazily in tiles: a fill or stroke first converts the tiles its bounds touch, and
// finish() converts only those tiles back. Marks on a small part of a big screenshot therefore
// cost only their own area. Until finish() the image keeps the pixels it had when the surface
// was made, so it can be read as the undrawn picture meanwhile.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "annotate/colour.h"
#include "annotate/pixels.h"
#include "base/error.h"
#include "image/image.h"

struct _cairo;

namespace veltrane {

// A path in image pixels: figures of lines and cubic curves.
class Path {
public:
    enum class Op : std::uint8_t { Move, Line, Cubic, Close };

    void move_to(double x, double y);
    void line_to(double x, double y);
    void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
    // A quadratic curve from the current point, stored as the equivalent cubic.
    void quad_to(double cx, double cy, double x, double y);
    void close();
    // The ellipse inscribed in the box (left, top, right, bottom), as its own closed figure.
    void oval(double left, double top, double right, double bottom);
    void circle(double cx, double cy, double r) { oval(cx - r, cy - r, cx + r, cy + r); }
    void append(const Path& other);

    bool empty() const { return ops_.empty(); }
    std::size_t command_count() const { return ops_.size(); }
    // False when any coordinate is NaN or infinite: the rasteriser refuses such a path.
    bool finite() const { return finite_; }
    // The box around every point and control point: {left, top, right, bottom}.
    std::array<double, 4> bounds() const;

    const std::vector<Op>& ops() const { return ops_; }
    const std::vector<double>& coords() const { return coords_; }

private:
    void add(double x, double y);
    std::vector<Op> ops_;
    std::vector<double> coords_;  // x, y pairs: one for Move/Line, three for Cubic
    double cur_x_ = 0, cur_y_ = 0, start_x_ = 0, start_y_ = 0;
    bool finite_ = true;
};

enum class FillRule { NonZero, EvenOdd };
enum class LineJoin { Round, Miter };

struct StrokeStyle {
    LineJoin join = LineJoin::Round;  // caps are always round
    double miter_limit = 4;
};

// A rectangle of whole pixels: [x0, x1) × [y0, y1).
struct PixelBox {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

class Surface final {
public:
    // Draws onto `image`, which must stay alive and unresized until finish(). Fails for an image
    // that is empty or has the wrong byte count. Images with a side above the rasteriser's limit
    // are drawn in bands.
    static Result<std::unique_ptr<Surface>> over(Image& image);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Solid fills and strokes, anti-aliased, source-over. A path that is empty or not finite draws
    // nothing. `clip`, when given, limits the fill to the inside of that path (anti-aliased).
    void fill(const Path& path, const MarkColour& colour, FillRule rule = FillRule::NonZero,
              const Path* clip = nullptr);
    void stroke(const Path& path, const MarkColour& colour, double width, StrokeStyle style = {});

    // A hole of fill_outside: its outline and a rectangle known to lie inside it (may be empty).
    struct Hole {
        Path path;
        PixelBox inside;
    };
    // Fills the surface rectangle and the holes together under the even-odd rule: outside every
    // hole is filled, inside one is not, where two overlap is filled again. Only tiles that a
    // hole's edge crosses go through the rasteriser; the others are filled or left alone directly,
    // with the rasteriser's own arithmetic, when they are next loaded or at finish().
    void fill_outside(const std::vector<Hole>& holes, const MarkColour& colour);

    // Writes the drawn tiles back into the image as straight RGBA.
    Status finish();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // How far outside the image a coordinate may lie before it is pulled in.
    double coordinate_limit() const { return limit_; }

private:
    struct Impl;
    explicit Surface(Image& image);
    // Converts the tiles under `box` (clipped to the image) into the rasteriser's buffer.
    PixelBox load(PixelBox box);
    void load_tile(std::uint32_t tile);
    // Sets the path on `cr`, coordinates pulled in to stay near the band `near`.
    void replay(_cairo* cr, const PixelBox& near, const Path& path);
    PixelBox device_box(const std::array<double, 4>& bounds, double grow) const;

    Image& image_;
    std::uint32_t width_, height_;
    double limit_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrane
