#pragma once
// The built-in label font (DM Sans Medium, embedded), read with FreeType. A character it lacks is
// drawn from the system's fallback face for it (fonts/fallback_font.h), scaled to the same em and
// standing on the same baseline, with that face's own advance.
#include <cstdint>
#include <memory>
#include <string_view>

#include "annotate/surface.h"

namespace veltrane {

// Turns font outlines into path figures: a glyph point (gx, gy) in font units lands at
// (x + gx * scale, y - gy * scale), since font y grows upwards and image y downwards.
struct GlyphPathBuilder {
    Path& path;
    double x = 0, y = 0, scale = 1;
    void move_to(double gx, double gy) { path.move_to(x + gx * scale, y - gy * scale); }
    void line_to(double gx, double gy) { path.line_to(x + gx * scale, y - gy * scale); }
    void quad_to(double cx, double cy, double gx, double gy) {
        path.quad_to(x + cx * scale, y - cy * scale, x + gx * scale, y - gy * scale);
    }
    void cubic_to(double c1x, double c1y, double c2x, double c2y, double gx, double gy) {
        path.cubic_to(x + c1x * scale, y - c1y * scale, x + c2x * scale, y - c2y * scale, x + gx * scale,
                      y - gy * scale);
    }
    void close() { path.close(); }
};

class BuiltinFont {
public:
    // The font of the calling thread, parsed on first use (FreeType handles are per thread).
    // nullptr when the font cannot be read.
    static BuiltinFont* get();
    ~BuiltinFont();

    int units_per_em() const { return units_per_em_; }
    int ascender() const { return ascender_; }
    int descender() const { return descender_; }
    int cap_height() const { return cap_height_; }

    // Horizontal advance of a character in the built-in font's units (a fallback face's advance
    // scaled to them); half an em when neither the font nor a fallback face has a glyph for it,
    // or the glyph has no advance.
    double advance(char32_t c);
    // Adds the character's outline at the builder's pen position (nothing for a missing glyph).
    void add_outline(char32_t c, GlyphPathBuilder& builder);

private:
    struct Impl;
    BuiltinFont() = default;
    std::unique_ptr<Impl> impl_;
    int units_per_em_ = 1000, ascender_ = 0, descender_ = 0, cap_height_ = 700;
};

// Width in pixels of the text at the font size: the sum of advances (fallback faces' included),
// no kerning. Without a readable font each character counts 0.55 × font size.
double text_width(std::string_view text, double font_size);

// Calls fn(c) for each code point of UTF-8 text; invalid bytes become U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn);

}  // namespace veltrane

#include "base/text.h"

template <class Fn>
void veltrane::for_each_char(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto c = decode_utf8(text, i)) {
            fn(*c);
        } else {
            ++i;
            fn(char32_t(0xFFFD));
        }
    }
}
