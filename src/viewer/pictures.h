#pragma once
// Capture files as the viewer windows show them: decoding into RGBA, the thumbnail loader of the
// "Recent screenshots" window and the plan of a texture made at the exact size it is shown at.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "base/channel.h"

namespace veltrane::viewer {

namespace fs = std::filesystem;

// A capture file: its bytes as stored and its pixels.
struct Picture {
    std::string bytes;
    Image image;
};
// Reads and decodes a PNG (or JPEG or TIFF, as the extension names it). Nothing when the file is
// missing, not a regular file, its extension names no decoder, or its data does not decode; a
// header with a side of 0 does not decode.
std::optional<Picture> load_picture(const fs::path& path);
std::optional<Image> decode_png_rgba(const fs::path& path);

// PNG bytes for the clipboard: the file's own bytes when they are a PNG, else a fresh encoding.
std::optional<std::string> clipboard_png(const Picture& picture);

// Thumbnails fit 840 × 560 with their aspect kept (smaller pictures are enlarged).
inline constexpr std::uint32_t THUMBNAIL_MAX_WIDTH = 840, THUMBNAIL_MAX_HEIGHT = 560;
struct PixelSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height);
Image make_thumbnail(const Image& image);

// What the loader sends: the position of the path in the loader's list and its thumbnail.
struct ThumbnailMessage {
    std::size_t index = 0;
    Image pixels;
};

// Decodes and shrinks the listed captures on a few worker threads, taking the paths in order so
// that the first ones (the tiles on screen) come first. Each thumbnail is sent and followed by a
// repaint request; an undecodable file sends nothing. The workers stop after the current file when
// the receiving end has gone or the loader is destroyed (which waits for them).
class ThumbnailLoader {
public:
    ThumbnailLoader(std::vector<fs::path> paths, Sender<ThumbnailMessage> sender, std::function<void()> repaint,
                    unsigned threads = default_threads());
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Asks the workers to stop after the file each is on.
    void stop() { stop_ = true; }
    // Waits for the workers.
    void join();
    // Every path has been handled (sent or skipped).
    bool done() const { return handled_.load() >= paths_.size(); }

    static unsigned default_threads();

private:
    void run();
    std::vector<fs::path> paths_;
    Sender<ThumbnailMessage> sender_;
    std::function<void()> repaint_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> handled_{0};
    std::vector<std::thread> threads_;
};

// A texture shown at the exact physical size of its rectangle.
struct TexturePlan {
    PixelSize target;           // the texture's pixel size
    float x = 0, y = 0;         // the painted rectangle's corner on whole pixels (points)
    float width = 0, height = 0;
    bool operator==(const TexturePlan&) const = default;
};
TexturePlan plan_texture(float x, float y, float width, float height, float pixels_per_point);

enum class TextureFilter { Nearest, Linear };
// What goes into a texture for pixels shown at `target`: shrunk with Catmull-Rom (sampled nearest)
// when the target is narrower or lower, else the pixels themselves (nearest at their own size,
// linear when magnified). `resampled` is empty when the pixels are used as they are.
struct TextureContent {
    Image resampled;
    TextureFilter filter = TextureFilter::Nearest;
};
TextureContent texture_content(const Image& pixels, PixelSize target);

}  // namespace veltrane::viewer
