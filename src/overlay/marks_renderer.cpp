/*
 * Hands picture jobs to one worker thread through a single queue slot and keeps a single result
 * for the taker. The mutex guards all shared state, and generation numbers decide which results
 * still count.
 */
#include "overlay/marks_renderer.h"


#include "base/error.h"
#include "base/thread.h"

namespace veltrane {

MarksRenderer::~MarksRenderer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Drops the waiting job, so the join lasts no longer than the one already running.
        queued_.reset();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MarksRenderer::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

std::uint64_t MarksRenderer::submit(Job job) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = next_generation_++;
        queued_ = std::move(job);
        queued_generation_ = generation;
        if (!thread_.joinable()) thread_ = start_thread("marks-renderer", [this] { run(); });
    }
    cv_.notify_all();
    return generation;
}

void MarksRenderer::clear() {
    std::lock_guard lock(mutex_);
    queued_.reset();
    // After jobs 1 and 2 the next number is 3, so results 1 and 2 are dropped when they finish and
    // job 3 counts.
    stale_below_ = next_generation_;
    done_.reset();
}

std::optional<MarksRenderer::Done> MarksRenderer::take() {
    std::lock_guard lock(mutex_);
    std::optional<Done> d = std::move(done_);
    done_.reset();
    return d;
}

bool MarksRenderer::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || queued_.has_value();
}

void MarksRenderer::wait_idle() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !running_ && !queued_; });
}

void MarksRenderer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || queued_.has_value(); });
        if (stop_) return;
        Job job = std::move(*queued_);
        queued_.reset();
        const std::uint64_t generation = queued_generation_;
        running_ = true;
        // The job runs unlocked, so submit, take and clear do not wait for a render.
        lock.unlock();
        std::optional<Image> image = job();
        // Frees what the job captured before the lock is taken again.
        job = nullptr;
        lock.lock();
        running_ = false;
        if (generation >= stale_below_ && (!done_ || done_->generation < generation))
            done_ = Done{generation, std::move(image)};
        // Copied under the lock and called without it, so the callback may call back into this
        // class.
        std::function<void()> wake = wake_;
        lock.unlock();
        cv_.notify_all();
        if (wake) wake();
        lock.lock();
    }
}

}  // namespace veltrane
