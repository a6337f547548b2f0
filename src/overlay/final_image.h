#pragma once
// The picture every output of the overlay starts from: the selected part of the frozen image at
// full resolution, with the marks drawn into it, optionally set on a gradient background.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <vector>

#include "annotate/annotation.h"
#include "base/error.h"
#include "overlay/geometry.h"
#include "image/image.h"

namespace veltrane {

struct OverlayApp;

struct BackgroundPreset {
    std::string_view name;
    std::array<std::uint8_t, 3> start;  // top-left
    std::array<std::uint8_t, 3> end;    // bottom-right
};
inline constexpr std::array<BackgroundPreset, 4> BACKGROUND_PRESETS{{
    {"Sunset", {0xFF, 0x7A, 0x7A}, {0x8C, 0x52, 0xFF}},
    {"Ocean", {0x38, 0xBD, 0xF8}, {0x63, 0x66, 0xF1}},
    {"Mint", {0x34, 0xD3, 0x99}, {0x10, 0xB9, 0x81}},
    {"Graphite", {0x3F, 0x3F, 0x46}, {0x18, 0x18, 0x1B}},
}};
inline const BackgroundPreset& background_preset_at(std::size_t index) {
    return BACKGROUND_PRESETS[index % BACKGROUND_PRESETS.size()];
}

struct BackgroundGeometry {
    std::uint32_t padding = 0;
    std::uint64_t canvas_width = 0, canvas_height = 0;
    float radius = 0;
};
BackgroundGeometry background_geometry(std::uint32_t w, std::uint32_t h);

// The crop rectangle in image pixels: the intersection of the selection and the image.
std::optional<PixelRect> selection_pixels(const OverlayApp& app);

// The same from the parts of the state they read (the marks renderer's thread uses these).
std::optional<PixelRect> selection_pixels(const Image& shot, const Rect& screen_rect, const std::optional<Rect>& sel);
std::optional<Image> render_marked_crop(const Image& shot, const Rect& screen_rect, const std::optional<Rect>& sel,
                                        const std::vector<Annotation>& marks);

// The selected part of the frozen image, without marks. None without a selection or when it
// covers no pixel of the image.
std::optional<Image> crop_selection(const OverlayApp& app);
// The crop with the marks drawn at full resolution (reference size: the whole screenshot).
std::optional<Image> render_marked_crop(const OverlayApp& app);
// The final image: the marked crop, on the chosen background.
std::optional<Image> compose_background(const OverlayApp& app);
// The background step alone.
Result<Image> compose_on_background(const Image& image, const BackgroundPreset& preset);

}  // namespace veltrane
