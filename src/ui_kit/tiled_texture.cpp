/*
 * Cuts a picture into a grid of textures that each fit the driver's limit, and draws any part of
 * it as if it were one. An upload replaces the previous tiles, and draw maps the requested part
 * onto each tile it crosses. The object owns its texture names, so uploads and destruction need
 * the GL context current.
 */
#include "ui_kit/tiled_texture.h"

#include <GL/gl.h>

#include <algorithm>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_SKIP_ROWS
#define GL_UNPACK_SKIP_ROWS 0x0CF3
#define GL_UNPACK_SKIP_PIXELS 0x0CF4
#endif

namespace veltrane::ui {

// Row by row, each step being the tile's own size, so the last tile takes the remainder: width
// 20000 with limit 16384 gives 16384 and 3616. A limit of 0 is raised to 1, as a zero step would
// never end. Ids stay 0 until upload_rows fills them.
std::vector<TiledTexture::Tile> TiledTexture::tiles_for(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t limit) {
    std::vector<Tile> out;
    limit = std::max<std::uint32_t>(limit, 1);
    for (std::uint32_t y = 0; y < height; y += std::min(limit, height - y))
        for (std::uint32_t x = 0; x < width; x += std::min(limit, width - x))
            out.push_back(Tile{0, {x, y, std::min(limit, width - x), std::min(limit, height - y)}});
    return out;
}

TiledTexture::TiledTexture(TiledTexture&& o) noexcept
    : tiles_(std::move(o.tiles_)), size_(std::exchange(o.size_, {})) {
    // The source must end up empty, or both destructors would delete the same textures.
    o.tiles_.clear();
}

TiledTexture& TiledTexture::operator=(TiledTexture&& o) noexcept {
    if (this != &o) {
        release();
        tiles_ = std::move(o.tiles_);
        o.tiles_.clear();
        size_ = std::exchange(o.size_, {});
    }
    return *this;
}

TiledTexture::~TiledTexture() { release(); }

void TiledTexture::release() {
    // GL calls need a current context; without one the names are merely forgotten.
    if (glfwGetCurrentContext() != nullptr)
        for (const Tile& t : tiles_) glDeleteTextures(1, &t.id);
    tiles_.clear();
    size_ = {};
}

void TiledTexture::upload(const Image& rgba) { upload_rows(rgba.rgba.data(), rgba.width, rgba.height, GL_RGBA); }

void TiledTexture::upload_bgra(const std::uint8_t* data, std::uint32_t width, std::uint32_t height) {
    upload_rows(data, width, height, GL_BGRA);
}

void TiledTexture::upload_rows(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, unsigned format) {
    // Returning before release() keeps the previous picture when the input is unusable.
    if (data == nullptr || width == 0 || height == 0 || glfwGetCurrentContext() == nullptr) return;
    release();
    tiles_ = tiles_for(width, height, max_texture_size());
    const bool tiled = tiles_.size() > 1;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Makes GL step by the whole picture's width from row to row, although a tile is narrower.
    if (tiled) glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
    for (Tile& t : tiles_) {
        glGenTextures(1, &t.id);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Four bytes a pixel: the tile at x 16384, y 0 starts 65536 bytes in.
        const std::uint8_t* first = data + (std::size_t(t.area.y) * width + t.area.x) * 4;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(t.area.width), static_cast<GLsizei>(t.area.height), 0, format,
                     GL_UNSIGNED_BYTE, first);
    }
    // Pixel store settings outlive this call and would skew later uploads by other code.
    if (tiled) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    size_ = {width, height};
}

std::vector<unsigned> TiledTexture::gl_ids() const {
    std::vector<unsigned> out;
    for (const Tile& t : tiles_) out.push_back(t.id);
    return out;
}

void TiledTexture::draw(ImDrawList* dl, Vec2 p0, Vec2 p1, Vec2 uv0, Vec2 uv1, std::uint32_t tint) const {
    if (tiles_.empty() || size_.width == 0 || size_.height == 0) return;
    if (tiles_.size() == 1) {
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tiles_[0].id)), ImVec2(p0.x, p0.y),
                     ImVec2(p1.x, p1.y), ImVec2(uv0.x, uv0.y), ImVec2(uv1.x, uv1.y), tint);
        return;
    }
    // Parts outside the picture (a loupe at its edge) are left undrawn.
    const float W = float(size_.width), H = float(size_.height);
    // Points per unit of the picture's uv, on each axis.
    const float sx = uv1.x != uv0.x ? (p1.x - p0.x) / (uv1.x - uv0.x) : 0;
    // An empty uv span gets scale 0 instead of a division by zero.
    const float sy = uv1.y != uv0.y ? (p1.y - p0.y) / (uv1.y - uv0.y) : 0;
    for (const Tile& t : tiles_) {
        const float t0x = float(t.area.x) / W, t1x = float(t.area.x + t.area.width) / W;
        const float t0y = float(t.area.y) / H, t1y = float(t.area.y + t.area.height) / H;
        // The overlap of the requested part and this tile, in picture uv. For uv 0.5..1 of a
        // picture 20000 wide drawn 1000 points wide, the first tile (0..0.8192) contributes
        // 0.5..0.8192, which covers points 0 to 638.4 and is about 0.61..1 in its own uv.
        const float a0x = std::max(uv0.x, t0x), a1x = std::min(uv1.x, t1x);
        const float a0y = std::max(uv0.y, t0y), a1y = std::min(uv1.y, t1y);
        if (a1x <= a0x || a1y <= a0y) continue;
        const ImVec2 q0(p0.x + (a0x - uv0.x) * sx, p0.y + (a0y - uv0.y) * sy);
        const ImVec2 q1(p0.x + (a1x - uv0.x) * sx, p0.y + (a1y - uv0.y) * sy);
        // The same part in the tile's own uv.
        const ImVec2 u0((a0x - t0x) / (t1x - t0x), (a0y - t0y) / (t1y - t0y));
        const ImVec2 u1((a1x - t0x) / (t1x - t0x), (a1y - t0y) / (t1y - t0y));
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id)), q0, q1, u0, u1, tint);
    }
}

}  // namespace veltrane::ui
