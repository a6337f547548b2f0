#pragma once
// Capture files as the viewer windows show them: decoding into RGBA, the thumbnail loader of the
// "Recent screenshots" window and the plan of a texture made at the exact size it is shown at.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/geometry.h"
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
// The same for a capture file, without holding a big one decoded: a PNG is checked row by row and
// its own bytes are given; any other picture is decoded whole, one such file at a time.
std::optional<std::string> clipboard_png_of_file(const fs::path& path);

// The size of a picture made to fit the box with its aspect kept (smaller pictures are
// enlarged): each side rounded, at least 1.
PixelSize fit_size(PixelSize picture, PixelSize box);
// A capture's thumbnail made to fit the box (pixels), decoded straight to that size: a big
// picture is never held whole. Nothing when the file is no readable PNG or `cancelled` said so.
std::optional<Image> load_thumbnail(const fs::path& path, PixelSize box, const std::function<bool()>& cancelled = {});

// A thumbnail the window asks for: the position of the path in the loader's list, the box it is
// to fit, and the window's number for this request (answers to older ones are stale).
struct ThumbnailRequest {
    std::size_t index = 0;
    PixelSize box;
    std::uint64_t ticket = 0;
    bool operator==(const ThumbnailRequest&) const = default;
};
// What the loader sends back.
struct ThumbnailMessage {
    std::size_t index = 0;
    std::uint64_t ticket = 0;
    Image pixels;
};

// Decodes thumbnails on a few worker threads, only those the window asks for and in the order
// it asks (the tiles on screen first). Each thumbnail is sent and followed by a repaint request;
// a file that does not decode sends nothing and is not tried again. The workers stop after the
// current file when the receiving end has gone or the loader is destroyed (which waits for them).
class ThumbnailLoader {
public:
    ThumbnailLoader(std::vector<fs::path> paths, Sender<ThumbnailMessage> sender, std::function<void()> repaint,
                    unsigned threads = default_threads());
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // What to decode next, most wanted first; replaces what was asked before. A request already
    // answered, in hand, or for a file that did not decode is left out.
    void want(const std::vector<ThumbnailRequest>& requests);
    // Asks the workers to stop; a decoding in hand ends at its next row.
    void stop();
    // Waits for the workers.
    void join();
    // Nothing is queued or in hand.
    bool idle();

    static unsigned default_threads();

private:
    void run();
    std::vector<fs::path> paths_;
    Sender<ThumbnailMessage> sender_;
    std::function<void()> repaint_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ThumbnailRequest> queue_;
    std::vector<ThumbnailRequest> in_hand_;
    std::vector<std::uint64_t> answered_;  // the last ticket handled for each path
    std::vector<bool> failed_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A texture shown at the exact physical size of its rectangle.
struct TexturePlan {
    PixelSize target;  // the texture's pixel size
    Rect rect;         // the painted rectangle (points), its corners on whole pixels
    bool operator==(const TexturePlan&) const = default;
};
TexturePlan plan_texture(Vec2 min, SizeF size, float pixels_per_point);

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
