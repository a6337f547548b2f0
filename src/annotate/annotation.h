#pragma once
// One mark drawn on a screenshot, in pixels of the image it belongs to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veltrane {

// A rectangle; width and height may be zero or negative (normalised where used).
struct Area {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

enum class CalloutSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

using Point = std::array<float, 2>;

struct Callout {
    Area target{};
    std::string text{};
    std::optional<CalloutSide> side{};
    std::optional<std::string> color{};
    bool operator==(const Callout&) const = default;
};
struct Arrow {
    Point from{};
    Point to{};  // the tip
    std::optional<std::string> label{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Arrow&) const = default;
};
struct Box {
    Area rect{};
    std::optional<std::string> label{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Box&) const = default;
};
struct Ellipse {
    Area rect{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Ellipse&) const = default;
};
struct Highlight {
    Area rect{};
    std::optional<std::string> color{};
    bool operator==(const Highlight&) const = default;
};
struct Text {
    float x = 0, y = 0;  // top-left corner of the label box
    std::string text{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Text&) const = default;
};
struct Redact {
    Area rect{};
    bool operator==(const Redact&) const = default;
};
struct Line {
    Point from{};
    Point to{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Line&) const = default;
};
struct Pen {
    std::vector<Point> points{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Pen&) const = default;
};
struct Step {
    float x = 0, y = 0;  // centre
    std::optional<std::uint32_t> number{};
    std::optional<std::string> color{};
    std::optional<float> size{};
    bool operator==(const Step&) const = default;
};
struct Blur {
    Area rect{};
    bool operator==(const Blur&) const = default;
};
struct Spotlight {
    Area rect{};
    bool operator==(const Spotlight&) const = default;
};

// The variant number is the position in this list.
using Annotation =
    std::variant<Callout, Arrow, Box, Ellipse, Highlight, Text, Redact, Line, Pen, Step, Blur, Spotlight>;

// The rectangle with left = min(x, x + width), top = min(y, y + height) and absolute sizes,
// each raised to at least 1 pixel (a zero-sized rectangle counts as 1 x 1).
Area normalise_area(const Area& a);
// The same without raising the sizes: the shape a rounded box is drawn on.
Area absolute_area(const Area& a);

// A copy of the mark moved by (dx, dy); sizes, texts, colours, sides and numbers unchanged.
Annotation offset_annotation(const Annotation& mark, float dx, float dy);

}  // namespace veltrane
