// The host's OpenGL textures (ui_kit/host.h, ui_kit/host_internal.h):
//   Texture           one picture at its exact pixel size
//   The font atlas    ImGui's atlas as a one-channel texture
#include <algorithm>
#include <cstdio>
#include <utility>
#include <malloc.h>

#include "image/codec.h"
#include "ui_kit/host_internal.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace veltrane::ui {

// ---- Texture -------------------------------------------------------------------------------------

Texture::Texture(Texture&& o) noexcept : id_(o.id_), width_(o.width_), height_(o.height_) {
    o.id_ = 0;
    o.width_ = o.height_ = 0;
}

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        if (id_ != 0 && glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &id_);
        id_ = std::exchange(o.id_, 0);
        width_ = std::exchange(o.width_, 0);
        height_ = std::exchange(o.height_, 0);
    }
    return *this;
}

Texture::~Texture() {
    if (id_ != 0 && glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &id_);
}

std::uint32_t max_texture_size() {
    static std::uint32_t cached = 0;
    if (cached == 0 && glfwGetCurrentContext() != nullptr) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        cached = v > 0 ? static_cast<std::uint32_t>(v) : 2048;
    }
    return cached != 0 ? cached : 2048;
}

namespace {
void prepare_texture(unsigned& id) {
    if (id == 0) glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}
}  // namespace

void Texture::upload(const Image& rgba) {
    if (rgba.empty() || glfwGetCurrentContext() == nullptr) return;
    const std::uint32_t limit = max_texture_size();
    const Image* src = &rgba;
    Image scaled;
    if (rgba.width > limit || rgba.height > limit) {
        const double k = std::min(static_cast<double>(limit) / rgba.width, static_cast<double>(limit) / rgba.height);
        const auto w = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rgba.width * k), 1, limit);
        const auto h = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(rgba.height * k), 1, limit);
        scaled = resize_image(rgba, w, h, ResizeFilter::Area);
        src = &scaled;
    }
    const bool same_size = id_ != 0 && width_ == src->width && height_ == src->height;
    prepare_texture(id_);
    // A picture of the size already held replaces the pixels in the storage the texture has
    // (a picture redrawn often, such as the overlay's marks, costs no new storage each time).
    if (same_size)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(src->width), static_cast<GLsizei>(src->height),
                        GL_RGBA, GL_UNSIGNED_BYTE, src->rgba.data());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(src->width), static_cast<GLsizei>(src->height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, src->rgba.data());
    width_ = src->width;
    height_ = src->height;
}

void Texture::upload_bgra(const std::uint8_t* data, std::uint32_t width, std::uint32_t height) {
    if (data == nullptr || width == 0 || height == 0 || glfwGetCurrentContext() == nullptr) return;
    const std::uint32_t limit = max_texture_size();
    if (width > limit || height > limit) {
        // Rare (a screen wider than the GL limit): convert and resample through the RGBA path.
        Image img(width, height);
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
            img.rgba[i * 4 + 0] = data[i * 4 + 2];
            img.rgba[i * 4 + 1] = data[i * 4 + 1];
            img.rgba[i * 4 + 2] = data[i * 4 + 0];
            img.rgba[i * 4 + 3] = 255;
        }
        upload(img);
        return;
    }
    prepare_texture(id_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, data);
    width_ = width;
    height_ = height;
}

// ---- The font atlas ------------------------------------------------------------------------------

// A quarter of the RGBA texture ImGui's backend makes; ImGui samples it as white with the coverage as alpha.
void upload_font_atlas(unsigned& tex) {
    ImGuiIO& io = ImGui::GetIO();
    static const bool swizzle = [] {
        int major = 0, minor = 0;
        if (const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION))) std::sscanf(v, "%d.%d", &major, &minor);
        return major > 3 || (major == 3 && minor >= 3);
    }();
    if (tex == 0) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    if (swizzle) {
        io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, px);
        const GLint sw[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, sw);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else {
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)));
    io.Fonts->ClearTexData();
    // The pixels just freed (some baked on another thread's heap) go back to the system.
    malloc_trim(0);
}

}  // namespace veltrane::ui
