#pragma once
// A picture held at one texel a pixel whatever its size: in one OpenGL texture when it fits
// GL_MAX_TEXTURE_SIZE, else in tiles of at most that size (a screen 20000 pixels wide). The
// capture overlay's frozen screen, whose pixels the loupe magnifies one by one.
#include <cstdint>
#include <vector>

#include "base/geometry.h"
#include "image/image.h"
#include "ui_kit/host.h"

struct ImDrawList;

namespace veltrane::ui {

class TiledTexture {
public:
    TiledTexture() = default;
    TiledTexture(TiledTexture&&) noexcept;
    TiledTexture& operator=(TiledTexture&&) noexcept;
    TiledTexture(const TiledTexture&) = delete;
    TiledTexture& operator=(const TiledTexture&) = delete;
    ~TiledTexture();

    void upload(const Image& rgba);
    // BGRX/BGRA rows (as an X11 grab delivers them, `width` pixels a row) into unsized GL_RGBA
    // textures: a plain copy where the driver allows it.
    void upload_bgra(const std::uint8_t* data, std::uint32_t width, std::uint32_t height);
    bool empty() const { return tiles_.empty(); }
    std::uint32_t width() const { return size_.width; }
    std::uint32_t height() const { return size_.height; }
    // Every GL texture that holds a part of the picture.
    std::vector<unsigned> gl_ids() const;
    // The part [uv0, uv1] of the picture (0 … 1 over its whole width and height) drawn on
    // [p0, p1], one image for each tile it crosses.
    void draw(ImDrawList* dl, Vec2 p0, Vec2 p1, Vec2 uv0, Vec2 uv1, std::uint32_t tint = 0xFFFFFFFFu) const;

    struct Tile {
        unsigned id = 0;
        PixelRect area;  // pixels of the picture
    };
    // The tiles a picture of that size is cut into, for a texture limit of `limit`.
    static std::vector<Tile> tiles_for(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

private:
    void release();
    void upload_rows(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, unsigned format);
    std::vector<Tile> tiles_;
    PixelSize size_;
};

}  // namespace veltrane::ui
