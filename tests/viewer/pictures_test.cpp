/*
 * Checks how captures become thumbnails, clipboard contents and textures, from plain size
 * arithmetic up to the background jobs. Pictures are generated in code, so expected sizes and
 * pixels can be worked out by hand. The background objects take a repaint callback that may run on
 * another thread; most tests pass one that counts in an Inbox, wait for that count or poll with a
 * time limit, and then collect the results. One test measures memory growth, to show that a huge
 * capture is not decoded whole.
 */
#include "viewer/pictures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>


#include "fixture/fixture_server.h"
#include "fixture/peak_memory.h"
#include "fixture/png_rows.h"
#include "image/codec.h"
#include "viewer/clipboard_jobs.h"
#include "viewer/texture_jobs.h"

namespace veltrane::viewer {
namespace {

using testing::TempDir;

// Red grows with x and green with y, so a shifted, flipped or wrongly scaled picture compares
// unequal.
Image gradient(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            // The last column reaches exactly 255. The max keeps a picture one pixel wide from
            // dividing by zero.
            p[0] = std::uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = 90;
            p[3] = 255;
        }
    return img;
}

void put(const fs::path& p, std::string_view bytes) {
    // Binary mode, so that no byte of a picture is translated as a line ending.
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

TEST(FitSize, FitsWithinItsBoxKeepingTheAspect) {
    struct Case {
        PixelSize picture, box, out;
    };
    // The smaller of the two ratios decides: 3000 x 500 in 840 x 560 scales by 0.28 to 840 x 140.
    // A small picture grows to fill the box. Halves round up, 301.5 to 302, and no side drops
    // below 1, as 20000 x 1 shows.
    for (const Case& c : {Case{{1680, 1120}, {840, 560}, {840, 560}}, Case{{3000, 500}, {840, 560}, {840, 140}},
                          Case{{100, 100}, {840, 560}, {560, 560}}, Case{{1920, 1080}, {268, 168}, {268, 151}},
                          Case{{1920, 1080}, {536, 336}, {536, 302}}, Case{{20000, 1}, {268, 168}, {268, 1}}}) {
        EXPECT_EQ(fit_size(c.picture, c.box), c.out) << c.picture.width << "x" << c.picture.height;
    }
}

// A big capture written row by row, so that the test itself never holds it whole.
bool write_big_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    return testing::write_png_rows(path, w, h, [w](std::uint32_t y, std::uint8_t* row) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = row + std::size_t(x) * 4;
            // At 8192 pixels x / 64 runs from 0 to 127, so the byte does not wrap and neighbouring
            // columns differ little when averaged.
            p[0] = std::uint8_t(x / 64), p[1] = std::uint8_t(y / 64), p[2] = 90, p[3] = 255;
        }
    });
}

// 8192 x 8192 is 256 MB decoded: its thumbnail and its clipboard copy are made from a few rows at
// a time.
TEST(BigCapture, IsNeverHeldWholeForItsThumbnailOrTheClipboard) {
    if (!testing::PEAKS_ARE_MEANINGFUL) GTEST_SKIP() << "peaks mean nothing under AddressSanitizer";
    TempDir dir;
    const fs::path big = dir.path() / "big.png";
    ASSERT_TRUE(write_big_png(big, 8192, 8192));
    // The size serves twice: as the length expected of the clipboard copy, and as extra allowance
    // in the memory limit, since that copy holds the whole file.
    const std::uint64_t file_size = fs::file_size(big);
    struct Case {
        const char* name;
        std::function<bool()> work;  // false when the result is wrong
    };
    const Case cases[] = {
        {"thumbnail",
         [&] {
             const auto thumb = load_thumbnail(big, {268, 168});
             // A square picture in a 268 x 168 box is bound by the height, hence 168 x 168.
             if (!thumb || thumb->width != 168 || thumb->height != 168) return false;
             // The middle pixel is the mean of x / 64 over the middle columns: about 64.
             const std::uint8_t* mid = thumb->pixel(84, 84);
             // Thumbnail column 84 covers source columns 4096 to about 4144, where x / 64 is 64.
             // Blue is constant, so averaging must leave it at 90.
             return std::abs(int(mid[0]) - 64) <= 2 && mid[2] == 90;
         }},
        {"clipboard",
         [&] {
             const auto png = clipboard_png_of_file(big);
             return png && png->size() == file_size && png->starts_with("\x89PNG");
         }},
    };
    for (const Case& c : cases) {
        const auto grew = testing::peak_growth([] {}, [&] {
            // A gtest failure is of no use inside the measured work, so a wrong result ends that
            // process, and the missing measurement fails the assertion below.
            if (!c.work()) std::_Exit(1);
        });
        ASSERT_TRUE(grew) << c.name << ": wrong result, or the child failed";
        // 24 MiB on top of the file's size is far below the 256 MiB of decoded pixels, so decoding
        // the picture whole cannot pass.
        EXPECT_LT(*grew, (std::uint64_t(24) << 20) + file_size) << c.name;
    }
}

TEST(LoadPicture, RefusesWhatIsNoImage) {
    TempDir dir;
    const auto png = encode_png(gradient(30, 20));
    ASSERT_TRUE(png);
    put(dir.path() / "ok.png", *png);
    put(dir.path() / "garbage.png", "not a picture");
    // The bytes are a valid PNG; it is the name alone that gets this file refused.
    put(dir.path() / "ok.txt", *png);
    fs::create_directories(dir.path() / "folder.png");
    // A PNG header that claims a width of 0.
    std::string zero = png->substr(0, 33);
    zero[16] = zero[17] = zero[18] = zero[19] = 0;
    put(dir.path() / "zero.png", zero);

    auto ok = load_picture(dir.path() / "ok.png");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes, *png);
    EXPECT_EQ(ok->image, gradient(30, 20));
    for (const char* name : {"garbage.png", "ok.txt", "folder.png", "zero.png", "missing.png"})
        EXPECT_EQ(decode_png_rgba(dir.path() / name), std::nullopt) << name;
}

TEST(ClipboardPng, TheFileItselfWhenItIsAPng) {
    const Image img = gradient(16, 9);
    const auto png = encode_png(img);
    const auto jpeg = encode_jpeg(img, 90);
    ASSERT_TRUE(png && jpeg);
    // A picture whose bytes are already PNG is passed on unchanged, not encoded again.
    EXPECT_EQ(clipboard_png(Picture{*png, img}), *png);
    // A JPEG behind a ".png" name goes to the clipboard as a real PNG.
    const auto encoded = clipboard_png(Picture{*jpeg, img});
    ASSERT_TRUE(encoded);
    auto back = decode_image(*encoded);
    ASSERT_TRUE(back);
    // An exact match shows that the PNG was made from the pixels in the Picture. Decoding the
    // lossy JPEG again could not promise this.
    EXPECT_EQ(*back, img);
}

// Collects the loader's messages and waits for a given number of repaints.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    int repaints = 0;
    // Called from worker threads, hence the lock around the count.
    void repaint() {
        std::lock_guard l(m);
        ++repaints;
        cv.notify_all();
    }
    // `n` is the total since the Inbox was made, not the number still to come. The predicate also
    // counts repaints that came before the wait; after 20 seconds the result is false.
    bool wait_for(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return repaints >= n; });
    }
};

TEST(ThumbnailLoader, DecodesWhatIsAskedOnceAndNeverRetriesABrokenFile) {
    TempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(dir.path() / fmt::format("{}.png", i));
        // File 1 is the broken one. The others differ in width, from 160 to 165.
        put(paths.back(), i == 1 ? std::string("no image in here") : *encode_png(gradient(160 + i, 100)));
    }
    auto [tx, rx] = make_channel<ThumbnailMessage>();
    Inbox inbox;
    ThumbnailLoader loader(paths, tx, [&] { inbox.repaint(); }, 1);
    // A broken file sends no message, so there is no count to wait for, and idle() is polled
    // instead. The ASSERT leaves this lambda, not the test that calls it.
    auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!loader.idle() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(loader.idle());
    };
    // Takes what has already arrived without blocking, so it gives a full answer only after
    // settle().
    auto drain = [&] {
        std::vector<std::tuple<std::size_t, std::uint64_t, PixelSize>> got;
        while (auto m = rx.try_recv()) got.emplace_back(m->index, m->ticket, PixelSize{m->pixels.width, m->pixels.height});
        return got;
    };
    using Got = std::vector<std::tuple<std::size_t, std::uint64_t, PixelSize>>;
    // Only what is asked, in the order asked (one worker), each fit to its box.
    loader.want({{3, {40, 40}, 1}, {1, {40, 40}, 2}, {0, {16, 10}, 3}});
    settle();
    // 163 x 100 in a box of 40 gives 40 x 24.5, rounded to 25. Ticket 2, the broken file, has no
    // answer.
    EXPECT_EQ(drain(), (Got{{3, 1, {40, 25}}, {0, 3, {16, 10}}}));
    // Asking again for what was answered, or for the broken file, decodes nothing.
    loader.want({{3, {40, 40}, 1}, {1, {40, 40}, 2}, {1, {80, 80}, 4}});
    settle();
    EXPECT_TRUE(drain().empty());
    // A new request for a file already answered (another size, or after the window let it go).
    loader.want({{3, {80, 80}, 5}});
    settle();
    EXPECT_EQ(drain(), (Got{{3, 5, {80, 49}}}));
    // Two thumbnails in the first round and one in the last: a repaint goes with each delivery,
    // and the broken file causes none.
    EXPECT_EQ(inbox.repaints, 3);
}

TEST(ThumbnailLoader, StopsWhenTheWindowHasGone) {
    TempDir dir;
    const auto png = *encode_png(gradient(64, 64));
    std::vector<fs::path> paths;
    std::vector<ThumbnailRequest> all;
    // Many requests, so that plenty of work is left when the first send fails.
    for (int i = 0; i < 200; ++i) {
        paths.push_back(dir.path() / fmt::format("{:03d}.png", i));
        put(paths.back(), png);
        all.push_back({std::size_t(i), {32, 32}, std::uint64_t(i + 1)});
    }
    auto [tx, rx] = make_channel<ThumbnailMessage>();
    std::atomic<int> repaints{0};
    {
        // Moving the receiver into this block destroys it at the closing brace, while the sender
        // lives on.
        auto receiver = std::move(rx);
        (void)receiver;
    }  // the window's end has gone before anything was sent
    ThumbnailLoader loader(paths, tx, [&] { ++repaints; }, 1);
    loader.want(all);
    loader.join();  // returns: the first failed send ends the worker
    EXPECT_EQ(repaints.load(), 0);
}

TEST(TexturePlan, ExactPhysicalSizeOnWholePixels) {
    const TexturePlan p = plan_texture({10.3f, 20.76f}, {300, 168.75f}, 2);
    // 168.75 points at scale 2 are 337.5 pixels, rounded to 338, which makes the rectangle 169
    // points high.
    EXPECT_EQ(p.target, (PixelSize{600, 338}));
    // 10.3 * 2 = 20.6 snaps to pixel 21, which is 10.5 points; 20.76 * 2 = 41.52 snaps to 42,
    // which is 21.
    EXPECT_FLOAT_EQ(p.rect.min.x, 10.5f);
    EXPECT_FLOAT_EQ(p.rect.min.y, 21.0f);
    EXPECT_FLOAT_EQ(p.rect.width(), 300);
    EXPECT_FLOAT_EQ(p.rect.height(), 169);
    EXPECT_EQ(plan_texture({0, 0}, {310, 100}, 2).target, (PixelSize{620, 200}));
    // Tiny and negative sizes come out as one pixel, and the huge one below stops at the largest
    // 32-bit value instead of overflowing.
    EXPECT_EQ(plan_texture({0, 0}, {0.1f, -3}, 1).target, (PixelSize{1, 1}));
    EXPECT_EQ(plan_texture({0, 0}, {1e12f, 5}, 1).target.width, 0xFFFFFFFFu);
}

TEST(TextureContent, ShrinksOnlyWhatIsLargerThanItsTarget) {
    const Image px = gradient(40, 20);
    const auto same = texture_content(px, {40, 20});
    // Empty `resampled` means the source pixels are used as they are. Nearest fits a one-to-one
    // copy; Linear is for enlarging while drawing.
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
    Inbox inbox;
    TextureJobs jobs([&] { inbox.repaint(); });
    const auto px = std::make_shared<const Image>(gradient(400, 300));
    jobs.request(1, px, {200, 150});
    // Same key, new size: this takes the place of the request above, whether or not work on that
    // has begun.
    jobs.request(1, px, {100, 75});
    jobs.request(2, px, {40, 30});
    EXPECT_TRUE(jobs.pending(1, {100, 75}));
    std::optional<Image> one, two;
    ASSERT_TRUE(inbox.wait_for(2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two repaints do not say which results they announce, so both keys are polled until each has
    // given its picture or the time is up.
    while ((!one || !two) && std::chrono::steady_clock::now() < deadline) {
        if (!one) one = jobs.take(1, {100, 75});
        if (!two) two = jobs.take(2, {40, 30});
        std::this_thread::yield();
    }
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->width, 100u);
    EXPECT_EQ(two->height, 30u);
    // The replaced size yields nothing, and a result that was taken is no longer pending.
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
    // Success and failure both ask for a repaint, so two mean that both loads have ended and their
    // states can be read.
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(ok.state(), PictureLoad::State::Ready);
    EXPECT_EQ(*ok.pixels(), gradient(20, 10));
    // The file's own bytes are kept beside the pixels, not a new encoding.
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
    // The setters may run on the jobs' thread, so `m` guards the two lists and the `refuse`
    // switch.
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
    // Waiting after each of the first four copies fixes their order. A failed copy repaints as
    // well, so the expected total rises by one per job.
    jobs.copy_png_file(dir.path() / "shot.png", "Image copied");
    ASSERT_TRUE(inbox.wait_for(1));
    jobs.copy_png_file(dir.path() / "broken.png", "Image copied");
    ASSERT_TRUE(inbox.wait_for(2));
    jobs.copy_text("https://v.example/a", "Link copied");
    ASSERT_TRUE(inbox.wait_for(3));
    // An empty confirmation still copies the picture but adds no message.
    jobs.copy_png_file(dir.path() / "jpeg.png", "");
    ASSERT_TRUE(inbox.wait_for(4));
    {
        std::lock_guard l(m);
        // Switched after the fourth job has reported, so just the two copies below are refused.
        refuse = true;
    }
    jobs.copy_text("x", "Link copied");
    jobs.copy_png(std::make_shared<const std::string>(png), "Copied");
    ASSERT_TRUE(inbox.wait_for(6));

    // Two messages from six jobs: the broken file failed, one confirmation was empty, and the last
    // two were refused. Taking them empties the list.
    EXPECT_EQ(jobs.take_done(), (std::vector<std::string>{"Image copied", "Link copied"}));
    EXPECT_TRUE(jobs.take_done().empty());
    ASSERT_EQ(pngs.size(), 2u);
    EXPECT_EQ(pngs[0], png);  // the file's own bytes
    // The JPEG behind the ".png" name reached the clipboard as a PNG of the same width.
    EXPECT_EQ(decode_image(pngs[1])->width, 12u);
    EXPECT_EQ(pngs[1].substr(1, 3), "PNG");
    EXPECT_EQ(texts, (std::vector<std::string>{"https://v.example/a"}));
}

}  // namespace
}  // namespace veltrane::viewer
