/*
 * Checks the picture side of the viewer: thumbnail sizes, file loading, clipboard encoding,
 * texture planning and the background jobs. The pure functions run on gradients drawn and encoded
 * on the spot, so expected pixels can be rebuilt at will. The asynchronous classes take a repaint
 * callback; most of their tests route it into an Inbox, wait for a known total of repaints and
 * read results after that. Files live in a temporary folder made for each test.
 */
#include "viewer/pictures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fixture/fixture_server.h"
#include "image/codec.h"
#include "viewer/clipboard_jobs.h"
#include "viewer/texture_jobs.h"

namespace veltrane::viewer {
namespace {

using testing::TempDir;

// Red depends on x alone and green on y alone, and equal sizes give equal images, so tests compare
// a decoded picture with a second call.
Image gradient(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            // The last column reaches 255. For a width of 1 the divisor would be 0, so max raises
            // it to 1 and the value stays 0.
            p[0] = std::uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = 90;
            p[3] = 255;
        }
    return img;
}

// Binary mode keeps the bytes unchanged, and the stream closes on return, so a loader started next
// finds the file complete.
void put(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

TEST(ThumbnailSize, FitsWithinItsBoxKeepingTheAspect) {
    struct Case {
        std::uint32_t w, h;
        PixelSize out;
    };
    // The box is 840 by 560. 3000x500 is limited by its width: 840/3000 = 0.28 and 500 * 0.28 =
    // 140. 100x100 is enlarged until its height fills the box. 1920x1080 gives 472.5, rounded to
    // 473, and the height of 20000x1 would round to 0 but is held at 1.
    for (const Case& c : {Case{1680, 1120, {840, 560}}, Case{3000, 500, {840, 140}}, Case{100, 100, {560, 560}},
                          Case{1920, 1080, {840, 473}}, Case{20000, 1, {840, 1}}}) {
        EXPECT_EQ(thumbnail_size(c.w, c.h), c.out) << c.w << "x" << c.h;
    }
    const Image t = make_thumbnail(gradient(1680, 1120));
    EXPECT_EQ(t.width, 840u);
    EXPECT_EQ(t.height, 560u);
}

TEST(LoadPicture, RefusesWhatIsNoImage) {
    TempDir dir;
    const auto png = encode_png(gradient(30, 20));
    ASSERT_TRUE(png);
    put(dir.path() / "ok.png", *png);
    put(dir.path() / "garbage.png", "not a picture");
    // The content is a valid PNG, so only the name can lead to the refusal.
    put(dir.path() / "ok.txt", *png);
    fs::create_directories(dir.path() / "folder.png");
    // A PNG header that claims a width of 0.
    std::string zero = png->substr(0, 33);
    // The 33 bytes kept are the 8-byte signature and the whole 25-byte IHDR chunk. The width is
    // its first field, after the chunk's length and type, at bytes 16 to 19.
    zero[16] = zero[17] = zero[18] = zero[19] = 0;
    put(dir.path() / "zero.png", zero);

    auto ok = load_picture(dir.path() / "ok.png");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes, *png);
    EXPECT_EQ(ok->image, gradient(30, 20));
    // Covers a wrong content, a wrong extension, a directory, a bad header and a path that was
    // never created.
    for (const char* name : {"garbage.png", "ok.txt", "folder.png", "zero.png", "missing.png"})
        EXPECT_EQ(decode_png_rgba(dir.path() / name), std::nullopt) << name;
}

TEST(ClipboardPng, TheFileItselfWhenItIsAPng) {
    const Image img = gradient(16, 9);
    const auto png = encode_png(img);
    const auto jpeg = encode_jpeg(img, 90);
    ASSERT_TRUE(png && jpeg);
    EXPECT_EQ(clipboard_png(Picture{*png, img}), *png);
    // A JPEG behind a ".png" name goes to the clipboard as a real PNG.
    const auto encoded = clipboard_png(Picture{*jpeg, img});
    ASSERT_TRUE(encoded);
    auto back = decode_image(*encoded);
    ASSERT_TRUE(back);
    // JPEG is lossy, so an exact match means the PNG was made from the Picture's pixels and not by
    // decoding its bytes again.
    EXPECT_EQ(*back, img);
}

// Collects the loader's messages and waits for a given number of repaints.
struct Inbox {
    // Guards repaints, which loader threads raise while the test thread waits.
    std::mutex m;
    std::condition_variable cv;
    int repaints = 0;
    void repaint() {
        std::lock_guard l(m);
        ++repaints;
        cv.notify_all();
    }
    // n is the total since the Inbox was made, so repaints that came before the call count too.
    // Returns false after 20 seconds, which turns a stuck worker into a failed test instead of a
    // hang.
    bool wait_for(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return repaints >= n; });
    }
};

TEST(ThumbnailLoader, SendsEachDecodableFileUnderItsIndex) {
    TempDir dir;
    put(dir.path() / "a.png", *encode_png(gradient(1680, 1120)));
    put(dir.path() / "b.png", "no image in here");
    put(dir.path() / "c.png", *encode_png(gradient(100, 100)));
    auto [tx, rx] = make_channel<ThumbnailMessage>();
    Inbox inbox;
    {
        // The loader lives only in this block, because the checks below read repaints without its
        // mutex and expect no further messages.
        ThumbnailLoader loader({dir.path() / "a.png", dir.path() / "b.png", dir.path() / "c.png"}, tx,
                               [&] { inbox.repaint(); }, 2);
        ASSERT_TRUE(inbox.wait_for(2));
    }
    // Two workers may finish in either order; keying by index makes the comparison independent of
    // it.
    std::map<std::size_t, PixelSize> got;
    while (auto m = rx.try_recv()) got[m->index] = {m->pixels.width, m->pixels.height};
    // b.png leaves a gap at index 1 and causes no repaint, while c.png keeps index 2.
    EXPECT_EQ(got, (std::map<std::size_t, PixelSize>{{0, {840, 560}}, {2, {560, 560}}}));
    EXPECT_EQ(inbox.repaints, 2);
}

TEST(ThumbnailLoader, StopsWhenTheWindowHasGone) {
    TempDir dir;
    const auto png = *encode_png(gradient(64, 64));
    std::vector<fs::path> paths;
    for (int i = 0; i < 200; ++i) {
        paths.push_back(dir.path() / fmt::format("{:03d}.png", i));
        put(paths.back(), png);
    }
    auto [tx, rx] = make_channel<ThumbnailMessage>();
    std::atomic<int> repaints{0};
    {
        // Moving the receiver into a local of this block destroys it at the closing brace, while
        // tx stays usable.
        auto receiver = std::move(rx);
        (void)receiver;
    }  // the window's end has gone before anything was sent
    ThumbnailLoader loader(paths, tx, [&] { ++repaints; }, 1);
    loader.join();  // returns: the first failed send ends the worker
    // No send succeeded, and a repaint follows only a delivered thumbnail.
    EXPECT_EQ(repaints.load(), 0);
}

TEST(TexturePlan, ExactPhysicalSizeOnWholePixels) {
    // At scale 2, x becomes 20.6, rounds to 21 and returns as 10.5; y becomes 41.52, then 42, then
    // 21. The height is 337.5 physical pixels, rounded to 338, hence 169 logical.
    const TexturePlan p = plan_texture(10.3f, 20.76f, 300, 168.75f, 2);
    EXPECT_EQ(p.target, (PixelSize{600, 338}));
    EXPECT_FLOAT_EQ(p.x, 10.5f);
    EXPECT_FLOAT_EQ(p.y, 21.0f);
    EXPECT_FLOAT_EQ(p.width, 300);
    EXPECT_FLOAT_EQ(p.height, 169);
    EXPECT_EQ(plan_texture(0, 0, 310, 100, 2).target, (PixelSize{620, 200}));
    // Sizes that round to zero or are negative are raised to one pixel, and the huge width below
    // saturates at the 32-bit maximum.
    EXPECT_EQ(plan_texture(0, 0, 0.1f, -3, 1).target, (PixelSize{1, 1}));
    EXPECT_EQ(plan_texture(0, 0, 1e12f, 5, 1).target.width, 0xFFFFFFFFu);
}

TEST(TextureContent, ShrinksOnlyWhatIsLargerThanItsTarget) {
    const Image px = gradient(40, 20);
    const auto same = texture_content(px, {40, 20});
    // An empty resampled image means the source pixels serve as they are. At equal size Nearest
    // keeps them exact; enlarging is left to the Linear filter.
    EXPECT_TRUE(same.resampled.empty());
    EXPECT_EQ(same.filter, TextureFilter::Nearest);
    const auto larger = texture_content(px, {80, 40});
    EXPECT_TRUE(larger.resampled.empty());
    EXPECT_EQ(larger.filter, TextureFilter::Linear);
    const auto smaller = texture_content(px, {20, 10});
    EXPECT_EQ(smaller.resampled.width, 20u);
    EXPECT_EQ(smaller.resampled.height, 10u);
    EXPECT_EQ(smaller.filter, TextureFilter::Nearest);
    // Narrower but taller: resampled to exactly the target.
    const auto mixed = texture_content(px, {20, 30});
    EXPECT_EQ(mixed.resampled.width, 20u);
    EXPECT_EQ(mixed.resampled.height, 30u);
}

// The latest size asked for a key is the one delivered; an older size is never handed out for it.
TEST(TextureJobs, DeliverTheLatestSizeOfEachKey) {
    // Declared before the jobs, so it is destroyed after them and the callback never refers to a
    // dead Inbox.
    Inbox inbox;
    TextureJobs jobs([&] { inbox.repaint(); });
    const auto px = std::make_shared<const Image>(gradient(400, 300));
    jobs.request(1, px, {200, 150});
    jobs.request(1, px, {100, 75});
    jobs.request(2, px, {40, 30});
    EXPECT_TRUE(jobs.pending(1, {100, 75}));
    std::optional<Image> one, two;
    ASSERT_TRUE(inbox.wait_for(2));
    // The repaint count does not tell which job raised it, so both results are polled for, with a
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!one || !two) && std::chrono::steady_clock::now() < deadline) {
        // A result is taken once; asking again could replace it with an empty optional.
        if (!one) one = jobs.take(1, {100, 75});
        if (!two) two = jobs.take(2, {40, 30});
        std::this_thread::yield();
    }
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->width, 100u);
    EXPECT_EQ(two->height, 30u);
    EXPECT_EQ(jobs.take(1, {200, 150}), std::nullopt);
    EXPECT_FALSE(jobs.pending(1, {100, 75}));
}

TEST(PictureLoad, ReadyWithThePngOrFailed) {
    TempDir dir;
    const auto png = *encode_png(gradient(20, 10));
    put(dir.path() / "ok.png", png);
    put(dir.path() / "bad.png", "nope");
    Inbox inbox;
    PictureLoad ok(dir.path() / "ok.png", [&] { inbox.repaint(); });
    PictureLoad bad(dir.path() / "bad.png", [&] { inbox.repaint(); });
    // Each load repaints once when it settles, on failure as well as on success.
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(ok.state(), PictureLoad::State::Ready);
    EXPECT_EQ(*ok.pixels(), gradient(20, 10));
    EXPECT_EQ(*ok.png(), png);
    EXPECT_EQ(bad.state(), PictureLoad::State::Failed);
    EXPECT_EQ(bad.pixels(), nullptr);
}

// Clipboard copies confirm only what the clipboard took.
TEST(ClipboardJobs, ConfirmOnlyWhatTheClipboardTook) {
    TempDir dir;
    const auto png = *encode_png(gradient(12, 7));
    put(dir.path() / "shot.png", png);
    put(dir.path() / "jpeg.png", *encode_jpeg(gradient(12, 7), 95));
    put(dir.path() / "broken.png", "nope");

    std::mutex m;
    std::vector<std::string> pngs, texts;
    bool refuse = false;
    // The first setter takes PNG bytes, the second text. Both record what they accept, or fail
    // without recording once refuse is set.
    ClipboardSetters fake{[&](std::string b) -> Status {
                              std::lock_guard l(m);
                              if (refuse) return fail("no clipboard");
                              pngs.push_back(std::move(b));
                              return {};
                          },
                          [&](std::string t) -> Status {
                              std::lock_guard l(m);
                              if (refuse) return fail("no clipboard");
                              texts.push_back(std::move(t));
                              return {};
                          }};
    Inbox inbox;
    ClipboardJobs jobs([&] { inbox.repaint(); }, fake);
    // Waiting after each of the first four copies fixes the order of the records and lets them
    // finish before refuse changes.
    jobs.copy_png_file(dir.path() / "shot.png", "Image copied");
    ASSERT_TRUE(inbox.wait_for(1));
    jobs.copy_png_file(dir.path() / "broken.png", "Image copied");
    ASSERT_TRUE(inbox.wait_for(2));
    jobs.copy_text("https://v.example/a", "Link copied");
    ASSERT_TRUE(inbox.wait_for(3));
    // An empty confirmation text still copies the picture but adds nothing to take_done.
    jobs.copy_png_file(dir.path() / "jpeg.png", "");
    ASSERT_TRUE(inbox.wait_for(4));
    {
        std::lock_guard l(m);
        refuse = true;
    }
    jobs.copy_text("x", "Link copied");
    jobs.copy_png(std::make_shared<const std::string>(png), "Copied");
    ASSERT_TRUE(inbox.wait_for(6));

    // The broken file and both refused copies are absent, and the call empties the list, so the
    // next one returns nothing.
    EXPECT_EQ(jobs.take_done(), (std::vector<std::string>{"Image copied", "Link copied"}));
    EXPECT_TRUE(jobs.take_done().empty());
    ASSERT_EQ(pngs.size(), 2u);
    EXPECT_EQ(pngs[0], png);  // the file's own bytes
    EXPECT_EQ(decode_image(pngs[1])->width, 12u);
    // A PNG signature has these letters after its first byte, so the JPEG was converted on the
    // way.
    EXPECT_EQ(pngs[1].substr(1, 3), "PNG");
    EXPECT_EQ(texts, (std::vector<std::string>{"https://v.example/a"}));
}

}  // namespace
}  // namespace veltrane::viewer
