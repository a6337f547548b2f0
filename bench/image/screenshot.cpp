/*
 * Paints a desktop picture that is the same for a given size on each call with the same library.
 * One generator with a fixed seed passes in turn through the glyphs, the text, the dock icons and
 * the photo noise, so adding, removing or moving a random draw changes what is painted after it.
 * Shapes are laid down back to front, each over the last. Window positions are fractions of the
 * picture size, while bars, buttons and glyphs have fixed pixel sizes.
 */
#include "screenshot.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace veltrane::bench {
namespace {

struct Rgb {
    int r, g, b;
};

// Clips at the right and bottom edges, so a rectangle may run past the picture; one that starts
// outside draws nothing.
void fill(Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c) {
    for (std::uint32_t y = y0; y < std::min(img.height, y0 + h); ++y)
        for (std::uint32_t x = x0; x < std::min(img.width, x0 + w); ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = std::uint8_t(c.r), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.b), p[3] = 255;
        }
}

// Glyphs of 9 x 16 pixels with soft (anti-aliased) edges, made once from a seeded generator.
struct Font {
    static constexpr int W = 9, H = 16;
    // Each glyph holds W * H coverage values, row by row, from 0 (paper) to 1 (full ink).
    std::vector<std::vector<float>> glyphs;
    explicit Font(std::mt19937& rng) {
        for (int g = 0; g < 70; ++g) {
            std::vector<float> cov(W * H, 0.0f);
            // A few strokes per glyph.
            const int strokes = 2 + int(rng() % 3);
            for (int s = 0; s < strokes; ++s) {
                // Stroke ends fall at x 1 to 7 and y 3 to 12, which keeps them inside the 9 x 16
                // cell.
                const float x0 = 1 + rng() % 7, y0 = 3 + rng() % 10, x1 = 1 + rng() % 7, y1 = 3 + rng() % 10;
                for (int t = 0; t <= 40; ++t) {
                    const float x = x0 + (x1 - x0) * t / 40, y = y0 + (y1 - y0) * t / 40;
                    for (int yy = 0; yy < H; ++yy)
                        for (int xx = 0; xx < W; ++xx) {
                            const float d = std::hypot(xx + 0.5f - x, yy + 0.5f - y);
                            // Ink is full up to 0.3 pixels from the stroke and gone at 1.3; a
                            // distance of 0.8 gives 0.5. Taking the maximum keeps crossing strokes
                            // and neighbouring samples from adding up.
                            cov[yy * W + xx] = std::max(cov[yy * W + xx], std::clamp(1.3f - d, 0.0f, 1.0f));
                        }
                }
            }
            glyphs.push_back(std::move(cov));
        }
    }
};

void text_block(Image& img, const Font& font, std::mt19937& rng, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                std::uint32_t h, Rgb ink, Rgb paper, int line_height) {
    // A line is drawn only if its full glyph height fits. In a menu bar of 2880 / 60 = 48 rows,
    // the line at 6 fits (22 < 48) and the next, at 46, doesn't.
    for (std::uint32_t line = y0 + 6; line + Font::H < y0 + h; line += line_height) {
        std::uint32_t x = x0 + 8;
        // The right edge is ragged: each line ends up to a third of the width early. The max keeps
        // the modulus from being zero when w is below 3.
        const std::uint32_t end = x0 + w - 8 - (rng() % std::max<std::uint32_t>(1, w / 3));
        while (x + Font::W < end) {
            const int word = 2 + int(rng() % 8);
            for (int k = 0; k < word && x + Font::W < end; ++k, x += Font::W) {
                const auto& g = font.glyphs[rng() % font.glyphs.size()];
                for (int yy = 0; yy < Font::H; ++yy)
                    for (int xx = 0; xx < Font::W; ++xx) {
                        const float a = g[yy * Font::W + xx];
                        if (a <= 0 || x + xx >= img.width || line + yy >= img.height) continue;
                        std::uint8_t* p = img.pixel(x + xx, line + yy);
                        // Blends from the given paper colour, not from the pixel underneath, so
                        // paper must match what was filled there before. Ink 24 on paper 250 at a
                        // = 0.5 gives 137.
                        p[0] = std::uint8_t(paper.r + (ink.r - paper.r) * a);
                        p[1] = std::uint8_t(paper.g + (ink.g - paper.g) * a);
                        p[2] = std::uint8_t(paper.b + (ink.b - paper.b) * a);
                    }
            }
            x += Font::W;
        }
    }
}

}  // namespace

Image synthetic_screenshot(std::uint32_t width, std::uint32_t height) {
    Image img(width, height);
    std::mt19937 rng(12345);
    const Font font(rng);
    const Rgb desktop{36, 52, 71}, paper{250, 250, 250}, dark_paper{30, 30, 34}, ink{24, 24, 27}, light_ink{220, 220, 225};

    // Desktop gradient.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            // Integer arithmetic: halfway down, red is 36 + 40 / 2 = 56.
            p[0] = std::uint8_t(desktop.r + 40 * y / height), p[1] = std::uint8_t(desktop.g + 30 * x / width);
            p[2] = std::uint8_t(desktop.b + 50 * y / height), p[3] = 255;
        }
    const std::uint32_t W = width, H = height;
    // Menu bar and a dock.
    fill(img, 0, 0, W, H / 60, {236, 236, 238});
    text_block(img, font, rng, 0, 0, W / 2, H / 60, ink, {236, 236, 238}, 40);
    fill(img, W / 4, H - H / 14, W / 2, H / 16, {200, 205, 215});
    // Fourteen icons in equal steps: at width 5120 they start at x = 1300 and follow every 2520 /
    // 14 = 180 pixels.
    for (std::uint32_t i = 0; i < 14; ++i)
        fill(img, W / 4 + 20 + i * (W / 2 - 40) / 14, H - H / 14 + 12, H / 20, H / 20,
             {int(rng() % 200 + 30), int(rng() % 200 + 30), int(rng() % 200 + 30)});

    // An editor window: sidebar, dark code pane.
    const std::uint32_t ex = W / 30, ey = H / 20, ew = W * 11 / 20, eh = H * 17 / 20;
    fill(img, ex, ey, ew, eh, paper);
    fill(img, ex, ey, ew, 28, {228, 228, 231});
    fill(img, ex, ey + 28, ew / 5, eh - 28, {244, 244, 245});
    // The text area starts 12 rows below the 28-row title bar and ends 20 rows above the window's
    // bottom.
    text_block(img, font, rng, ex, ey + 40, ew / 5, eh - 60, {82, 82, 91}, {244, 244, 245}, 26);
    fill(img, ex + ew / 5, ey + 28, 1, eh - 28, {212, 212, 216});
    fill(img, ex + ew / 5 + 1, ey + 28, ew * 4 / 5 - 1, eh - 28, dark_paper);
    text_block(img, font, rng, ex + ew / 5 + 1, ey + 40, ew * 4 / 5 - 1, eh - 60, light_ink, dark_paper, 22);

    // A browser window: text article with buttons, and a photo.
    const std::uint32_t bx = W * 3 / 5, by = H / 12, bw = W * 3 / 8, bh = H * 4 / 5;
    fill(img, bx, by, bw, bh, paper);
    fill(img, bx, by, bw, 60, {222, 222, 226});
    for (int i = 0; i < 5; ++i) fill(img, bx + 20 + i * 180, by + 14, 160, 32, {248, 248, 250});
    text_block(img, font, rng, bx, by + 70, bw, bh / 3, ink, paper, 24);
    for (int i = 0; i < 4; ++i) fill(img, bx + 30 + i * 220, by + 70 + bh / 3, 190, 44, {235, 51, 73});
    // The photo starts 26 rows below the buttons (70 + 44 = 114 against 140), with 30 columns free
    // on each side. The loop below writes without clipping, so this rectangle must lie inside the
    // picture; at 1000 x 600 it ends at column 945 and row 510.
    const std::uint32_t px = bx + 30, py = by + bh / 3 + 140, pw = bw - 60, ph = bh / 3;
    std::normal_distribution<float> sensor(0.0f, 3.0f);
    for (std::uint32_t y = py; y < py + ph; ++y)
        for (std::uint32_t x = px; x < px + pw; ++x) {
            const float u = float(x - px) / pw, v = float(y - py) / ph;
            const float sky = 0.5f + 0.5f * std::sin(u * 5.0f + std::sin(v * 7.0f) * 1.5f);
            const float hill = 0.5f + 0.5f * std::sin(u * 17.0f + v * 3.0f) * std::cos(v * 11.0f);
            std::uint8_t* p = img.pixel(x, y);
            // Each channel draws its own noise, so the grain is coloured. The clamp must come
            // before the conversion, because noise can push a dark blue below 0 and a float
            // outside the byte's range has no defined result.
            p[0] = std::uint8_t(std::clamp(60 + 120 * sky * (1 - v) + 40 * hill + sensor(rng), 0.0f, 255.0f));
            p[1] = std::uint8_t(std::clamp(90 + 100 * hill + 30 * v + sensor(rng), 0.0f, 255.0f));
            p[2] = std::uint8_t(std::clamp(150 * (1 - v) + 60 * sky + sensor(rng), 0.0f, 255.0f));
        }
    // Fills what is left under the photo. At 1000 x 600 that is 530 - 530 = 0 rows, and no line is
    // drawn.
    text_block(img, font, rng, bx, py + ph + 20, bw, by + bh - (py + ph + 20), ink, paper, 24);
    return img;
}

}  // namespace veltrane::bench
