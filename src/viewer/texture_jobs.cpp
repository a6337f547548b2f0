/*
 * Runs picture work on background threads and keeps results under a mutex until the window
 * collects them. For textures, a request goes to a queue, one worker resamples it, and the result
 * waits per key for a take with the same target. A picture load is a single run that publishes its
 * pixels, PNG bytes and state together. Both call repaint with the mutex released, so the callback
 * may call back into these objects.
 */
#include "viewer/texture_jobs.h"
#include "base/thread.h"

#include <algorithm>

namespace veltrane::viewer {

TextureJobs::TextureJobs(std::function<void()> repaint) : repaint_(std::move(repaint)) {
    thread_ = start_thread("texture-jobs", [this] { run(); });
}

TextureJobs::~TextureJobs() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // A resample in progress runs to its end; the worker then sees stop_ and discards the result.
    thread_.join();
}

bool TextureJobs::pending(std::uint64_t key, PixelSize target) {
    std::lock_guard lock(mutex_);
    if (running_ && running_->key == key && running_->target == target) return true;
    for (const Job& j : queue_)
        if (j.key == key && j.target == target) return true;
    auto it = done_.find(key);
    return it != done_.end() && it->second.first == target;
}

void TextureJobs::request(std::uint64_t key, std::shared_ptr<const Image> pixels, PixelSize target) {
    {
        std::lock_guard lock(mutex_);
        // The running job is left alone. If 800 is being made while 700 and then 600 are
        // requested, 700 is erased here, 800 is discarded when done, and 600 is kept.
        std::erase_if(queue_, [&](const Job& j) { return j.key == key; });
        queue_.push_back({key, std::move(pixels), target});
    }
    wake_.notify_one();
}

std::optional<Image> TextureJobs::take(std::uint64_t key, PixelSize target) {
    std::lock_guard lock(mutex_);
    auto it = done_.find(key);
    if (it == done_.end()) return std::nullopt;
    if (it->second.first != target) {
        done_.erase(it);
        return std::nullopt;
    }
    // Moved out before the erase, which destroys the stored image.
    Image out = std::move(it->second.second);
    done_.erase(it);
    return out;
}

void TextureJobs::cancel(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const Job& j) { return j.key == key; });
    done_.erase(key);
}

void TextureJobs::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        running_ = std::move(queue_.front());
        queue_.pop_front();
        // The worker uses its own copy without the lock while pending() reads running_ under it;
        // the copied pointer keeps the pixels alive.
        const Job job = *running_;
        lock.unlock();
        TextureContent content = texture_content(*job.pixels, job.target);
        // Pixels that need no shrinking are copied, so a take still yields an image.
        Image result = content.resampled.empty() ? *job.pixels : std::move(content.resampled);
        lock.lock();
        // Cleared under the same lock that stores the result, so pending() sees no gap between
        // running and done.
        running_.reset();
        if (stop_) return;
        // A newer request for the key supersedes this result.
        const bool superseded = std::any_of(queue_.begin(), queue_.end(), [&](const Job& j) { return j.key == job.key; });
        if (!superseded) done_[job.key] = {job.target, std::move(result)};
        lock.unlock();
        if (!superseded && repaint_) repaint_();
        lock.lock();
    }
}

PictureLoad::PictureLoad(std::filesystem::path path, std::function<void()> repaint) {
    thread_ = start_thread("picture-load", [this, path = std::move(path), repaint = std::move(repaint)] {
        auto picture = load_picture(path);
        std::shared_ptr<const std::string> png;
        std::shared_ptr<const Image> pixels;
        if (picture) {
            // Must precede the move below, because a fresh encoding reads the picture's pixels. If
            // it fails, the load still becomes Ready, with no PNG bytes.
            if (auto bytes = clipboard_png(*picture)) png = std::make_shared<const std::string>(std::move(*bytes));
            pixels = std::make_shared<const Image>(std::move(picture->image));
        }
        {
            std::lock_guard lock(mutex_);
            pixels_ = std::move(pixels);
            png_ = std::move(png);
            state_ = pixels_ ? State::Ready : State::Failed;
        }
        if (repaint) repaint();
    });
}

// There is no early stop: destruction waits for the decode and its repaint call.
PictureLoad::~PictureLoad() { thread_.join(); }

PictureLoad::State PictureLoad::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<const Image> PictureLoad::pixels() {
    std::lock_guard lock(mutex_);
    return pixels_;
}

std::shared_ptr<const std::string> PictureLoad::png() {
    std::lock_guard lock(mutex_);
    return png_;
}

}  // namespace veltrane::viewer
