/*
 * Turns an image into a session entry and hands its pixels back later. Storing takes the next id,
 * encodes the full-resolution PNG and the reduced JPEG side by side, records the entry in
 * `session.images` and returns the preview with a text that names the id. Fetching goes through a
 * small list in `session.pixels`, ordered by last use, whose entries count only while the PNG's
 * file stamp still matches; otherwise the PNG is decoded again. An image must therefore be added
 * before its pixels are asked for.
 */
#include "mcp/session_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>

#include "base/numeric.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "capture/screenshot.h"
#include "image/codec.h"
#include "mcp/tools.h"

namespace veltrane::mcp {

// The smaller of the area factor and the long-side factor wins. For 1920 x 1080 these are about
// 0.745 and 0.817, so the preview is 1430 x 804 and the scale 1920 / 1430, about 1.343. The scale
// is taken from the rounded side, not from the factor, so that it matches the real preview.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float a = std::sqrt(static_cast<float>(PREVIEW_MAX_PIXELS) / (w * h));
    const float b = static_cast<float>(PREVIEW_MAX_SIDE) / std::max(w, h);
    float s = std::isnan(a) ? b : std::min(a, b);
    // The cap keeps small images from being enlarged; it also turns the infinite factors of a 0 x
    // 0 image into 1.
    s = std::min(s, 1.0f);
    if (!(s < 1.0f)) return {width, height, 1.0f, true};
    std::uint32_t pw = round_u32(s * w);
    std::uint32_t ph = round_u32(s * h);
    // Rounding can undo a tiny reduction: 1073 x 1072 has a factor of about 0.9999 and comes back
    // to the same sides, so it counts as full.
    if (pw == width && ph == height) return {width, height, 1.0f, true};
    // Noted before the clamp hides it. For 1 x 10000 the width rounds to 0 and is raised to 1; the
    // scale is then 10000 / 1568, about 6.38, where the width would give 1.
    const bool width_raised = pw == 0;
    pw = std::max<std::uint32_t>(pw, 1);
    ph = std::max<std::uint32_t>(ph, 1);
    // A very thin image keeps at least one pixel across; its scale then follows the long side.
    const float scale = width_raised ? h / static_cast<float>(ph) : w / static_cast<float>(pw);
    return {pw, ph, scale, false};
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    // Read as unsigned, since a negative char would spread its sign bits over the whole group.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t g = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(g >> shift) & 63]);
    }
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t g = std::uint32_t(p[i]) << 16 | (rest == 2 ? std::uint32_t(p[i + 1]) << 8 : 0);
        out.push_back(alphabet[g >> 18]);
        out.push_back(alphabet[(g >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(g >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string session_image_text(std::string_view label, std::uint32_t id, const PreviewSize& preview,
                               std::uint32_t width, std::uint32_t height, const fs::path& path) {
    return fmt::format(
        "{} id: s{}\nPreview size: {} x {} px — use these coordinates (from the top-left) for crop/annotate.\n"
        "Full resolution: {} x {} px, saved at {}",
        label, id, preview.width, preview.height, width, height, utf8_lossy(path.string()));
}

Result<Json> add_session_image(McpSession& session, const Image& image, std::string origin,
                               std::string_view label, std::optional<std::uint32_t> mark_reference) {
    const std::uint32_t id = ++session.last_id;  // used up even when storing fails
    const std::uint32_t reference = mark_reference.value_or(std::max(image.width, image.height));
    const PreviewSize preview = preview_size(image.width, image.height);

    // The preview and its JPEG are made while the full-resolution PNG is encoded.
    auto jpeg_job = std::async(std::launch::async, [&]() -> Result<std::string> {
        if (image.empty()) return fail("image is empty");
        if (preview.full) return encode_jpeg(image, PREVIEW_JPEG_QUALITY);
        Image small = resize_image(image, preview.width, preview.height, ResizeFilter::Triangle);
        return encode_jpeg(small, PREVIEW_JPEG_QUALITY);
    });

    // Clock-named: another server may have written the same name within the same second.
    auto png = encode_png(image);
    Result<fs::path> path = png ? create_new_file(session.work_dir,
                                                  fmt::format("{}-s{}", format_local_time(wall_clock_now(), "%Y%m%d-%H%M%S"), id),
                                                  ".png", *png)
                                : Result<fs::path>(std::unexpected(png.error()));
    // Waits for the job, which uses `image` and `preview` by reference, before either error is
    // returned; a PNG or file error is reported ahead of a JPEG one.
    auto jpeg = jpeg_job.get();
    if (!path) return fail(path.error());

    std::string text = session_image_text(label, id, preview, image.width, image.height, *path);
    // Recorded before the JPEG result is checked: if only the preview failed, the call returns an
    // error but the image stays in the session under its id.
    session.images[id] = SessionImage{*path, std::move(origin), preview.scale, image.width, image.height, reference};
    if (!jpeg) return fail(jpeg.error());

    Json items = Json::array();
    items.push_back(Json{{"type", "image"}, {"data", base64_encode(*jpeg)}, {"mimeType", "image/jpeg"}});
    items.push_back(text_content(std::move(text)));
    return items;
}

namespace {

constexpr std::size_t kCachedImages = 2;

// Fills only the file fields; `id` and `image` are left for the caller to set.
std::optional<CachedPixels> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    CachedPixels c;
    c.device = std::uint64_t(st.st_dev);
    c.inode = std::uint64_t(st.st_ino);
    c.size = std::uint64_t(st.st_size);
    c.mtime_s = std::int64_t(st.st_mtim.tv_sec);
    c.mtime_ns = std::int64_t(st.st_mtim.tv_nsec);
    return c;
}

bool same_file(const CachedPixels& a, const CachedPixels& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_s == b.mtime_s &&
           a.mtime_ns == b.mtime_ns;
}

// Dropping the old entry first keeps at most one per id, even when the file can't be examined and
// nothing new is stored.
void remember(McpSession& session, std::uint32_t id, const fs::path& path, std::shared_ptr<const Image> image) {
    auto& cache = session.pixels;
    std::erase_if(cache, [&](const CachedPixels& c) { return c.id == id; });
    auto stamp = stamp_of(path);
    if (!stamp) return;
    stamp->id = id;
    stamp->image = std::move(image);
    cache.push_back(std::move(*stamp));
    if (cache.size() > kCachedImages) cache.erase(cache.begin());
}

}  // namespace

Result<Json> add_session_image(McpSession& session, Image&& image, std::string origin, std::string_view label,
                               std::optional<std::uint32_t> mark_reference) {
    auto items = add_session_image(session, static_cast<const Image&>(image), std::move(origin), label, mark_reference);
    // The pixels are moved only now, after both encoders have read them. When storing the PNG
    // failed, `last_id` has no entry and nothing is cached.
    if (auto it = session.images.find(session.last_id); it != session.images.end())
        remember(session, it->first, it->second.path, std::make_shared<const Image>(std::move(image)));
    return items;
}

// An unknown `id` makes `at` throw instead of giving an error result. The shared pointer keeps the
// caller's pixels alive after the cache drops them.
Result<std::shared_ptr<const Image>> session_pixels(McpSession& session, std::uint32_t id) {
    const SessionImage& entry = session.images.at(id);
    auto& cache = session.pixels;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->id != id) continue;
        auto now = stamp_of(entry.path);
        if (!now || !same_file(*it, *now)) break;  // the file was changed or removed: read it again
        // Moved out before `erase` invalidates the iterator; the loop is left right after, so it
        // isn't used again.
        CachedPixels hit = std::move(*it);
        cache.erase(it);
        auto image = hit.image;
        cache.push_back(std::move(hit));  // the most recently used goes last
        return image;
    }
    auto loaded = load_image_file(entry.path);
    if (!loaded) return fail(loaded.error());
    auto image = std::make_shared<const Image>(std::move(*loaded));
    // Also replaces a stale entry for this id, with a stamp taken after the decoding.
    remember(session, id, entry.path, image);
    return image;
}

}  // namespace veltrane::mcp
