#pragma once
// Test pictures: text drawn with the built-in DM Sans face, and QR codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace veltrane::testing {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// An opaque image filled with one colour.
Image solid_image(std::uint32_t width, std::uint32_t height, Rgb colour);

// Draws one line of text with its baseline at y, starting at x; returns the x after it.
int draw_text(Image& image, int x, int baseline, std::string_view utf8, unsigned pixel_size, Rgb colour);

// Draws lines one under the other (line height 1.5 × pixel size) from the top-left corner.
void draw_lines(Image& image, int x, int top, const std::vector<std::string>& lines, unsigned pixel_size, Rgb colour);

// A paragraph of UI prose that text recognition must read back exactly at 14 px.
const std::vector<std::string>& ui_paragraph();
// Lines joined by one line feed, as recognition returns them.
std::string join_lines(const std::vector<std::string>& lines);

enum class QrPayload { Utf8, Latin1 };
// Draws a black-on-white QR code (with its quiet zone) whose top-left corner is at x, y;
// Utf8 writes the text's bytes declared as UTF-8; Latin1 writes each code point below 256 as
// one byte, declared as ISO-8859-1. Returns the side length drawn.
int draw_qr(Image& image, int x, int y, const std::string& text, int module_pixels,
            QrPayload payload = QrPayload::Utf8);

}  // namespace veltrane::testing
