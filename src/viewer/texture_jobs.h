#pragma once
// Work that keeps big pictures off the window's thread: decoding a capture, and shrinking
// pixels to the exact size a texture is shown at. Results wait in a locked slot for the window's
// next frame, which the worker asks for.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "image/image.h"
#include "viewer/pictures.h"

namespace veltrane::viewer {

// Shrinks pixels for textures on one worker thread. Each key (a tile, the pin's picture) has at
// most one result waiting: a newer request for a key replaces an older one still queued, so a
// window resized many times only works on its latest size.
class TextureJobs {
public:
    explicit TextureJobs(std::function<void()> repaint);
    ~TextureJobs();  // drops what is queued, waits for the job in hand
    TextureJobs(const TextureJobs&) = delete;
    TextureJobs& operator=(const TextureJobs&) = delete;

    // True when this key and target are already queued, running or waiting to be taken.
    bool pending(std::uint64_t key, PixelSize target);
    void request(std::uint64_t key, std::shared_ptr<const Image> pixels, PixelSize target);
    // The result for the key when it was made for exactly that target (an older one is dropped).
    std::optional<Image> take(std::uint64_t key, PixelSize target);
    // Forgets a key (its tile was deleted).
    void cancel(std::uint64_t key);

private:
    struct Job {
        std::uint64_t key;
        std::shared_ptr<const Image> pixels;
        PixelSize target;
    };
    void run();

    std::function<void()> repaint_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::optional<Job> running_;
    std::map<std::uint64_t, std::pair<PixelSize, Image>> done_;
    bool stop_ = false;
    std::thread thread_;
};

// A capture decoded on a thread of its own, so the window can open before the picture is there.
class PictureLoad {
public:
    PictureLoad(std::filesystem::path path, std::function<void()> repaint);
    ~PictureLoad();
    PictureLoad(const PictureLoad&) = delete;
    PictureLoad& operator=(const PictureLoad&) = delete;

    enum class State { Loading, Ready, Failed };
    State state();
    // Once Ready: the pixels and the PNG bytes for the clipboard (none when they cannot be made).
    std::shared_ptr<const Image> pixels();
    std::shared_ptr<const std::string> png();

private:
    std::mutex mutex_;
    State state_ = State::Loading;
    std::shared_ptr<const Image> pixels_;
    std::shared_ptr<const std::string> png_;
    std::thread thread_;
};

}  // namespace veltrane::viewer
