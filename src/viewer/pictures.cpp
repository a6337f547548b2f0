/*
 * Reads capture files into pixels, clipboard bytes or thumbnails, and works out how pixels map
 * onto a texture. Whole-picture loads check the extension first, then read the file under a size
 * cap, then decode; thumbnails are decoded from the path straight to their final size. The
 * loader's workers share one mutex that guards the queue, the requests in hand and the per-path
 * records, and they release it while decoding. A request moves from the queue to in hand, is sent,
 * and is then recorded as answered.
 */
#include "viewer/pictures.h"
#include "base/thread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "image/codec.h"

namespace veltrane::viewer {

namespace {

constexpr std::uint64_t kMaxFileBytes = 2ULL << 30;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Judged by name alone and without regard to case, so other files are turned away before being
// read.
bool has_decoder(const fs::path& path) {
    const std::string ext = ascii_lower(path.extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

std::uint32_t scaled_side(std::uint32_t side, double factor) {
    const double v = std::round(static_cast<double>(side) * factor);
    // Written as a negation so that NaN also gives 1. Both limits are tested before the cast
    // because converting an out-of-range double to an integer is undefined.
    if (!(v >= 1.0)) return 1;
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint32_t to_pixels(float points) {
    const double v = std::round(static_cast<double>(points));
    if (!(v >= 1.0)) return 1;
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<Picture> load_picture(const fs::path& path) {
    if (!has_decoder(path)) return std::nullopt;
    auto bytes = read_file_capped(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    auto image = decode_image(*bytes);
    if (!image || image->empty()) return std::nullopt;
    return Picture{std::move(*bytes), std::move(*image)};
}

std::optional<Image> decode_png_rgba(const fs::path& path) {
    auto p = load_picture(path);
    if (!p) return std::nullopt;
    return std::move(p->image);
}

std::optional<std::string> clipboard_png(const Picture& picture) {
    // The content decides, not the extension: a JPEG named .png is encoded afresh. Data shorter
    // than the signature compares unequal.
    if (picture.bytes.compare(0, kPngSignature.size(), kPngSignature) == 0) return picture.bytes;
    auto encoded = encode_png(picture.image);
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
}

std::optional<std::string> clipboard_png_of_file(const fs::path& path) {
    if (!has_decoder(path)) return std::nullopt;
    auto bytes = read_file_capped(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    if (bytes->compare(0, kPngSignature.size(), kPngSignature) == 0) {
        // Shrinking to a single pixel makes the decoder go through the picture while almost
        // nothing is kept; the result only tells whether it decodes.
        const auto tiny = [](std::uint32_t, std::uint32_t) { return PixelSize{1, 1}; };
        if (!decode_png_file_resized(path, tiny)) return std::nullopt;
        return std::move(*bytes);
    }
    // Shared by all callers in the process and held through the encoding, so two whole decoded
    // pictures never exist here at once.
    static std::mutex whole;
    std::lock_guard lock(whole);
    auto image = decode_image(*bytes);
    if (!image || image->empty()) return std::nullopt;
    // The source bytes are no longer needed, so their memory is given back before the encoding
    // takes its own.
    bytes.value().clear();
    bytes.value().shrink_to_fit();
    auto encoded = encode_png(*image);
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
}

PixelSize fit_size(PixelSize picture, PixelSize box) {
    const auto [width, height] = picture;
    // Avoids dividing by zero below. The smaller ratio wins: 2000 x 1000 in a 400 x 300 box has
    // ratios 0.2 and 0.3 and becomes 400 x 200.
    if (width == 0 || height == 0) return {1, 1};
    const double factor = std::min(double(box.width) / width, double(box.height) / height);
    return {scaled_side(width, factor), scaled_side(height, factor)};
}

std::optional<Image> load_thumbnail(const fs::path& path, PixelSize box, const std::function<bool()>& cancelled) {
    auto image = decode_png_file_resized(
        path,
        [box](std::uint32_t w, std::uint32_t h) { return fit_size({w, h}, box); },
        cancelled);
    if (!image || image->empty()) return std::nullopt;
    return std::move(*image);
}

ThumbnailLoader::ThumbnailLoader(std::vector<fs::path> paths, Sender<ThumbnailMessage> sender,
                                 std::function<void()> repaint, unsigned threads)
    : paths_(std::move(paths)),
      sender_(std::move(sender)),
      repaint_(std::move(repaint)),
      answered_(paths_.size(), 0),
      failed_(paths_.size(), false) {
    // At least one worker, and no more than there are paths: 8 threads asked for 3 paths gives 3.
    // Workers start in the body, once the members they use are built.
    const std::size_t n = std::min<std::size_t>(std::max(1u, threads), std::max<std::size_t>(1, paths_.size()));
    threads_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) threads_.push_back(start_thread("thumbnails", [this] { run(); }));
}

ThumbnailLoader::~ThumbnailLoader() {
    // Must come before the join, since an idle worker would otherwise sleep on and the join would
    // not return.
    stop();
    join();
}

void ThumbnailLoader::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a worker about to wait cannot miss it; atomic as well because a
        // running decode polls it without the lock.
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
}

void ThumbnailLoader::join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

bool ThumbnailLoader::idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && in_hand_.empty();
}

void ThumbnailLoader::want(const std::vector<ThumbnailRequest>& requests) {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        for (const ThumbnailRequest& r : requests) {
            // Tickets are recorded from 0, so a path's first request needs a nonzero ticket to be
            // queued.
            if (r.index >= paths_.size() || failed_[r.index] || answered_[r.index] == r.ticket) continue;
            // The whole request is compared, so a new box or ticket is queued even while the same
            // path is being decoded.
            if (std::find(in_hand_.begin(), in_hand_.end(), r) != in_hand_.end()) continue;
            queue_.push_back(r);
        }
    }
    wake_.notify_all();
}

unsigned ThumbnailLoader::default_threads() {
    const unsigned hw = std::thread::hardware_concurrency();
    // The test keeps the unsigned subtraction from wrapping, also when the count is unknown and
    // reported as 0. 8 hardware threads give 6 workers, 16 give 8.
    return std::clamp(hw > 2 ? hw - 2 : 1u, 1u, 8u);
}

void ThumbnailLoader::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        const ThumbnailRequest r = queue_.front();
        queue_.pop_front();
        in_hand_.push_back(r);
        lock.unlock();
        auto thumb = load_thumbnail(paths_[r.index], r.box, [this] { return stop_.load(); });
        bool sent = false;
        if (thumb && !stop_) {
            sent = sender_.send({r.index, r.ticket, std::move(*thumb)});
            if (sent && repaint_) repaint_();
        }
        lock.lock();
        // Out of hand only once sent: the loader is idle when every answer is on its way.
        in_hand_.erase(std::find(in_hand_.begin(), in_hand_.end(), r));
        // Leaves before the records are touched, so a decode cut short by stopping is not marked
        // as failed.
        if (stop_) return;
        answered_[r.index] = r.ticket;
        if (!thumb) {
            failed_[r.index] = true;
        } else if (!sent) {
            // The receiver is gone, so the other workers are stopped too.
            stop_ = true;
            queue_.clear();
            wake_.notify_all();
            return;
        }
    }
}

TexturePlan plan_texture(Vec2 min, SizeF size, float pixels_per_point) {
    const float s = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    TexturePlan p;
    // The size is rounded to pixels first and the rectangle derived from it, so texels and pixels
    // match. At scale 1.5, a width of 33.3 becomes 50 pixels and is painted 33.33 points wide; x =
    // 10.3 moves to pixel 15, which is 10 points.
    p.target = {to_pixels(size.width * s), to_pixels(size.height * s)};
    p.rect = Rect::from_size({std::round(min.x * s) / s, std::round(min.y * s) / s},
                             static_cast<float>(p.target.width) / s, static_cast<float>(p.target.height) / s);
    return p;
}

TextureContent texture_content(const Image& pixels, PixelSize target) {
    // One smaller side is enough: 400 x 300 pixels shown at 300 x 500 are resampled.
    if (target.width < pixels.width || target.height < pixels.height)
        return {resize_image(pixels, target.width, target.height, ResizeFilter::CatmullRom), TextureFilter::Nearest};
    if (target.width == pixels.width && target.height == pixels.height) return {{}, TextureFilter::Nearest};
    return {{}, TextureFilter::Linear};
}

}  // namespace veltrane::viewer
