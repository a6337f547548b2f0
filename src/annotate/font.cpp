/*
 * Looks up glyph advances and outlines through FreeType and keeps them in per-character caches,
 * one set for each thread. A character first resolves to a face and glyph index, the built-in face
 * before a fallback face, and that result feeds both the width path and the drawing path. Outlines
 * are decoded once into op codes and coordinates in the built-in font's units, then replayed into
 * a path builder at whatever position and scale it holds. The library and its faces live as long
 * as the thread's font object.
 */
#include "annotate/font.h"

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include "fonts/fallback_font.h"
#include "fonts/fonts.h"

namespace veltrane {

namespace {

// One decoded outline in font units, replayable at any position.
struct Outline {
    std::vector<std::uint8_t> ops;  // 0 move, 1 line, 2 quad, 3 cubic, 4 close
    // Flat coordinates without separators: move and line use 2 floats, quad 4, cubic 6 and close
    // none, so ops and pts must be walked in step.
    std::vector<float> pts;
};

// State handed to the FreeType callbacks; `open` is needed because FreeType reports where a
// contour starts but not where it ends.
struct Decoder {
    Outline* out;
    bool open = false;
};

// A move starts a new contour, so it closes the previous one first; add_outline closes the last.
// Returning 0 lets the decomposition go on.
int ft_move(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decoder*>(user);
    if (d->open) d->out->ops.push_back(4);
    d->out->ops.push_back(0);
    d->out->pts.insert(d->out->pts.end(), {float(to->x), float(to->y)});
    d->open = true;
    return 0;
}
int ft_line(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decoder*>(user);
    d->out->ops.push_back(1);
    d->out->pts.insert(d->out->pts.end(), {float(to->x), float(to->y)});
    return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decoder*>(user);
    d->out->ops.push_back(2);
    d->out->pts.insert(d->out->pts.end(), {float(c->x), float(c->y), float(to->x), float(to->y)});
    return 0;
}
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decoder*>(user);
    d->out->ops.push_back(3);
    d->out->pts.insert(d->out->pts.end(),
                       {float(c1->x), float(c1->y), float(c2->x), float(c2->y), float(to->x), float(to->y)});
    return 0;
}

// The weight of the label text, asked of the fallback faces too.
constexpr int kLabelWeight = 500;

}  // namespace

struct BuiltinFont::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Where a character's glyph comes from: the built-in face (scale 1) or a fallback face, whose
    // font units are scaled to the built-in font's em. gid 0: no font has it.
    struct Source {
        FT_Face face = nullptr;
        FT_UInt gid = 0;
        double scale = 1;
    };
    std::unordered_map<char32_t, Source> sources;
    // A null face records a file that could not be used, so it is not opened again for the next
    // character.
    std::map<std::pair<std::string, long>, FT_Face> fallbacks;  // by file and face index
    std::unordered_map<char32_t, double> advances;
    std::unordered_map<char32_t, Outline> outlines;
    // Faces go before the library, because FT_Done_FreeType also destroys faces that are still
    // open. The null checks cover a font whose setup stopped halfway.
    ~Impl() {
        for (auto& [_, f] : fallbacks)
            if (f) FT_Done_Face(f);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // Returns a copy, so clearing the map later cannot invalidate a caller's result. Misses (gid
    // 0) are cached too, which saves repeating the fallback search.
    Source source(char32_t c, int units_per_em) {
        if (auto it = sources.find(c); it != sources.end()) return it->second;
        Source s{face, FT_Get_Char_Index(face, FT_ULong(c)), 1};
        if (s.gid == 0) s = fallback_source(c, units_per_em);
        // Bounded by the characters the fonts know plus those looked up in one text.
        if (sources.size() >= 4096) sources.clear();
        sources.emplace(c, s);
        return s;
    }

    Source fallback_source(char32_t c, int units_per_em) {
        const auto found = fallback_face(c, kLabelWeight);
        if (!found) return {};
        const auto key = std::make_pair(found->file, found->index);
        auto it = fallbacks.find(key);
        if (it == fallbacks.end()) {
            FT_Face f = nullptr;
            if (FT_New_Face(library, found->file.c_str(), FT_Long(found->index), &f) != 0) f = nullptr;
            // A bitmap-only face has no outlines to scale, and a zero em would be a divisor in the
            // scale below.
            if (f && (!FT_IS_SCALABLE(f) || f->units_per_EM == 0)) FT_Done_Face(f), f = nullptr;
            it = fallbacks.emplace(key, f).first;
        }
        FT_Face f = it->second;
        if (!f) return {};
        const FT_UInt gid = FT_Get_Char_Index(f, FT_ULong(c));
        if (gid == 0) return {};
        // With a built-in em of 1000 and a fallback em of 2048 the scale is about 0.488.
        return {f, gid, double(units_per_em) / double(f->units_per_EM)};
    }
};

BuiltinFont::~BuiltinFont() = default;

BuiltinFont* BuiltinFont::get() {
    thread_local std::unique_ptr<BuiltinFont> font;
    thread_local bool tried = false;
    if (tried) return font.get();
    // Set before the work starts, so a failed setup is remembered and later calls return nullptr
    // at once.
    tried = true;
    std::unique_ptr<BuiltinFont> f(new BuiltinFont());
    f->impl_ = std::make_unique<Impl>();
    auto bytes = font_bytes(FontFace::Medium);
    if (FT_Init_FreeType(&f->impl_->library) != 0) return nullptr;
    // FreeType reads this memory in place without copying it, so the bytes must outlive the face.
    if (FT_New_Memory_Face(f->impl_->library, bytes.data(), FT_Long(bytes.size()), 0, &f->impl_->face) != 0)
        return nullptr;
    FT_Face face = f->impl_->face;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return nullptr;
    f->units_per_em_ = face->units_per_EM;
    f->ascender_ = face->ascender;
    f->descender_ = face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // The capital height exists only from version 2 of this table; otherwise the default
        // stays.
        if (os2->version >= 2 && os2->sCapHeight > 0) f->cap_height_ = os2->sCapHeight;
        if (os2->fsSelection & (1 << 7)) {  // the font asks for its typographic metrics
            f->ascender_ = os2->sTypoAscender;
            f->descender_ = os2->sTypoDescender;
        }
    }
    font = std::move(f);
    return font.get();
}

double BuiltinFont::advance(char32_t c) {
    auto it = impl_->advances.find(c);
    if (it != impl_->advances.end()) return it->second;
    double adv = units_per_em_ / 2;
    const Impl::Source src = impl_->source(c, units_per_em_);
    FT_Fixed a = 0;
    // With FT_LOAD_NO_SCALE the advance is in font units, not 16.16 pixels. A fallback advance of
    // 1024 in a 2048 em becomes 500 in a 1000 em.
    if (src.gid != 0 && FT_Get_Advance(src.face, src.gid, FT_LOAD_NO_SCALE, &a) == 0 && a > 0)
        adv = src.scale == 1 ? double(a) : double(a) * src.scale;
    // The cache is bounded by the characters the font knows plus those looked up in one text.
    if (impl_->advances.size() < 4096) impl_->advances.emplace(c, adv);
    return adv;
}

// Decodes on the first request and replays from the cache afterwards. A missing or unreadable
// glyph is cached as an empty outline, which draws nothing.
void BuiltinFont::add_outline(char32_t c, GlyphPathBuilder& b) {
    auto it = impl_->outlines.find(c);
    if (it == impl_->outlines.end()) {
        Outline o;
        const Impl::Source src = impl_->source(c, units_per_em_);
        if (src.gid != 0 &&
            FT_Load_Glyph(src.face, src.gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
            src.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
            Decoder d{&o};
            // The outline belongs to the face's single glyph slot, so it must be copied out before
            // another glyph is loaded from that face.
            if (FT_Outline_Decompose(&src.face->glyph->outline, &funcs, &d) == 0) {
                if (d.open) o.ops.push_back(4);
                // A fallback face's units become the built-in font's.
                if (src.scale != 1)
                    for (float& v : o.pts) v = float(double(v) * src.scale);
            } else {
                // Drops the partial contours of a failed decomposition.
                o = {};
            }
        }
        // Clearing comes before the insertion, so `it` refers to the new entry.
        if (impl_->outlines.size() >= 4096) impl_->outlines.clear();
        it = impl_->outlines.emplace(c, std::move(o)).first;
    }
    const Outline& o = it->second;
    // Index of the next unread float; each case advances it by what its op consumed.
    std::size_t k = 0;
    for (std::uint8_t op : o.ops) {
        const float* p = o.pts.data() + k;
        switch (op) {
            case 0:
                b.move_to(p[0], p[1]);
                k += 2;
                break;
            case 1:
                b.line_to(p[0], p[1]);
                k += 2;
                break;
            case 2:
                b.quad_to(p[0], p[1], p[2], p[3]);
                k += 4;
                break;
            case 3:
                b.cubic_to(p[0], p[1], p[2], p[3], p[4], p[5]);
                k += 6;
                break;
            default: b.close(); break;
        }
    }
}

double text_width(std::string_view text, double font_size) {
    BuiltinFont* font = BuiltinFont::get();
    double units = 0;
    std::size_t chars = 0;
    for_each_char(text, [&](char32_t c) {
        ++chars;
        if (font) units += font->advance(c);
    });
    // Ten characters at size 20 give 110.
    if (!font) return 0.55 * font_size * double(chars);
    // Advances are summed in font units and scaled once: 1200 units at size 20 with an em of 1000
    // give 24 pixels.
    return units * font_size / font->units_per_em();
}

}  // namespace veltrane
