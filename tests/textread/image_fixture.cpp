/*
 * Paints test pictures straight into an RGBA image: glyphs rendered by FreeType are blended in by
 * their coverage, and QR codes are drawn as blocks of pixels from a ZXing matrix. Multi-line text
 * goes through the single-line routine, which moves a pen along the baseline. All text uses one
 * shared face whose size and glyph slot change with every call, so only one thread may draw text
 * at a time. Parts that fall outside the picture are dropped without an error.
 */
#include "textread/image_fixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/TextUtfEncoding.h>

#include <algorithm>
#include <stdexcept>

#include "fonts/fonts.h"
#include "base/text.h"

namespace veltrane::testing {

namespace {

// FT_New_Memory_Face keeps a pointer to the font bytes instead of copying them, so they must stay
// in place until FT_Done_Face.
struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Face() {
        auto bytes = font_bytes(FontFace::Regular);
        if (FT_Init_FreeType(&lib) != 0 ||
            FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face) != 0)
            throw std::runtime_error("FreeType couldn't load the built-in face");
    }
    ~Face() {
        // The face goes first: closing the library frees the faces it still owns.
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

// Loaded on the first call and kept until the program ends. If loading throws, the next call tries
// again.
FT_Face shared_face() {
    static Face f;
    return f.face;
}

void blend(Image& image, int x, int y, std::uint8_t coverage, Rgb c) {
    if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.height) || coverage == 0) return;
    std::uint8_t* p = image.pixel(std::uint32_t(x), std::uint32_t(y));
    const std::uint8_t col[3] = {c.r, c.g, c.b};
    // Adding 127 rounds to the nearest value. Black at coverage 128 over white gives (0 * 128 +
    // 255 * 127 + 127) / 255 = 127, and coverage 255 gives the colour exactly. Alpha is left
    // alone, so text on a transparent picture stays transparent.
    for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((col[k] * coverage + p[k] * (255 - coverage) + 127) / 255);
}

}  // namespace

Image solid_image(std::uint32_t width, std::uint32_t height, Rgb colour) {
    Image img(width, height);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = colour.r;
        img.rgba[i + 1] = colour.g;
        img.rgba[i + 2] = colour.b;
        img.rgba[i + 3] = 255;
    }
    return img;
}

int draw_text(Image& image, int x, int baseline, std::string_view utf8, unsigned pixel_size, Rgb colour) {
    FT_Face face = shared_face();
    FT_Set_Pixel_Sizes(face, 0, pixel_size);
    // The pen counts in 64ths of a pixel, as FreeType's advances and kerning do. From x = 20 it
    // starts at 1280; an advance of 512 moves it to 1792, which is pixel 28.
    int pen = x * 64;
    FT_UInt previous = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        auto cp = decode_utf8(utf8, i);
        if (!cp) {
            // Steps over one undecodable byte; without it the loop would never end.
            ++i;
            continue;
        }
        const FT_UInt glyph = FT_Get_Char_Index(face, *cp);
        // Index 0 means no glyph yet or a character the face lacks, and neither is kerned.
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector k;
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) pen += int(k.x);
        }
        previous = glyph;
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const int left = (pen >> 6) + g->bitmap_left;
        // bitmap_top counts upwards from the baseline while picture rows count downwards, hence
        // the subtraction.
        const int top = baseline - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col)
                blend(image, left + int(col), top + int(row), g->bitmap.buffer[row * g->bitmap.pitch + col], colour);
        pen += int(g->advance.x);
    }
    return pen >> 6;
}

void draw_lines(Image& image, int x, int top, const std::vector<std::string>& lines, unsigned pixel_size, Rgb colour) {
    // Whole pixels only: 14 gives a step of 21, so lines from top = 20 have baselines at 34, 55,
    // 76.
    const int step = int(pixel_size * 3 / 2);
    int baseline = top + int(pixel_size);
    for (const auto& line : lines) {
        draw_text(image, x, baseline, line, pixel_size, colour);
        baseline += step;
    }
}

int draw_qr(Image& image, int x, int y, const std::string& text, int module_pixels, QrPayload payload) {
    std::wstring wide;
    if (payload == QrPayload::Utf8) {
        wide = ZXing::TextUtfEncoding::FromUtf8(text);
    } else {
        for (std::size_t i = 0; i < text.size();) {
            auto cp = decode_utf8(text, i);
            if (!cp) throw std::invalid_argument("draw_qr wants UTF-8 text");
            wide.push_back(wchar_t(*cp));
        }
    }
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setEncoding(payload == QrPayload::Utf8 ? ZXing::CharacterSet::UTF8 : ZXing::CharacterSet::ISO8859_1);
    writer.setMargin(4);
    // Asking for size 0 gives one matrix cell per module, with the margin of 4 on each side
    // included. A code of 21 modules thus comes out 29 wide, and 174 pixels at 6 per module.
    const ZXing::BitMatrix m = writer.encode(wide, 0, 0);
    const int side = m.width() * module_pixels;
    for (int my = 0; my < m.height(); ++my)
        for (int mx = 0; mx < m.width(); ++mx) {
            const std::uint8_t v = m.get(mx, my) ? 0 : 255;
            for (int dy = 0; dy < module_pixels; ++dy)
                for (int dx = 0; dx < module_pixels; ++dx) {
                    const int px = x + mx * module_pixels + dx, py = y + my * module_pixels + dy;
                    // Clipping doesn't change the returned side, which is the full one.
                    if (px < 0 || py < 0 || px >= int(image.width) || py >= int(image.height)) continue;
                    std::uint8_t* p = image.pixel(std::uint32_t(px), std::uint32_t(py));
                    p[0] = p[1] = p[2] = v;
                    p[3] = 255;
                }
        }
    return side;
}

const std::vector<std::string>& ui_paragraph() {
    static const std::vector<std::string> lines = {
        "Veltrane keeps every capture in a folder of recent screenshots, so that",
        "nothing is lost when the clipboard changes. Pick an area or a window,",
        "mark it up with arrows, boxes and numbered steps, then copy, save, pin",
        "or upload it for a short link that you can paste into any conversation.",
        "The settings window edits every value of the settings file.",
    };
    return lines;
}

// No line feed follows the last line, and an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace veltrane::testing
