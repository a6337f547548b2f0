#pragma once
// Renders the marks texture's picture on a thread of its own. The newest request wins: a request
// that has not started yet is replaced by a newer one, and a result older than the last clear is
// dropped. The window keeps showing its last texture until a newer picture is taken.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "image/image.h"

namespace veltrane {

class MarksRenderer {
public:
    // Makes the picture; nothing when there is nothing to show (or rendering failed).
    using Job = std::function<std::optional<Image>()>;
    struct Done {
        std::uint64_t generation = 0;
        std::optional<Image> image;
    };

    MarksRenderer() = default;
    // Waits for the job under way, then stops the thread.
    ~MarksRenderer();
    MarksRenderer(const MarksRenderer&) = delete;
    MarksRenderer& operator=(const MarksRenderer&) = delete;

    // Runs on the rendering thread after every finished job (the window's repaint request).
    void set_wake(std::function<void()> wake);
    // Queues a job in place of any queued one; the thread starts with the first job. Returns the
    // job's generation (1, 2, …).
    std::uint64_t submit(Job job);
    // Forgets the queued job and makes the results of every job submitted so far stale.
    void clear();
    // The newest finished result that is not stale and not yet taken.
    std::optional<Done> take();
    // A job is queued or running.
    bool busy() const;
    // Blocks until no job is queued or running (benchmarks and tests).
    void wait_idle();

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    std::function<void()> wake_;
    std::optional<Job> queued_;
    std::uint64_t queued_generation_ = 0;
    std::uint64_t next_generation_ = 1;
    std::uint64_t stale_below_ = 0;  // results with a generation below this are dropped
    bool running_ = false;
    bool stop_ = false;
    std::optional<Done> done_;
};

// The editor's marks texture: whether it is to be made again, and the thread that makes it.
struct MarksTexture {
    bool marks_changed = false;  // set by every change to the marks or the selection they fill
    MarksRenderer renderer;
};

}  // namespace veltrane
