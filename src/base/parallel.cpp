#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"

namespace veltrane {

namespace {

// One parallel_for call: its items, handed out in order, and the helpers working on it.
struct Job {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::size_t seats = 0;   // helpers that may still join (under the pool's lock)
    std::size_t active = 0;  // helpers working on it (under the pool's lock)
    std::exception_ptr first_error;
    std::mutex error_lock;

    // Runs items until none are left; an exception stops the handing out.
    void work() {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                (*task)(i);
            } catch (...) {
                std::lock_guard lock(error_lock);
                if (!first_error) first_error = std::current_exception();
                next.store(count, std::memory_order_relaxed);
            }
        }
    }
};

thread_local bool t_in_pool = false;

// Threads kept for the life of the process, so a call pays no thread start-ups: a screen's PNG
// is cut into a hundred bands, and starting threads for them cost more than a band takes. The
// pool is never destroyed: its threads sleep at exit and go with the process.
class Pool {
public:
    static Pool& get() {
        static Pool* pool = new Pool;
        return *pool;
    }

    // Starts the helpers (all but the caller's share of worker_count()) if they are not there
    // yet; the first one starts the others, so the caller goes on at once.
    void start() {
        std::lock_guard lock(lock_);
        if (started_) return;
        started_ = true;
        const std::size_t helpers = worker_count() - 1;
        if (helpers == 0) return;
        // No helper at all when the first cannot start: callers then run their items alone.
        (void)start_helper([this, helpers] {
            for (std::size_t i = 1; i < helpers; ++i) {
                if (!start_helper([this] { serve(); })) break;  // fewer helpers: the work still gets done
            }
            serve();
        });
    }

    void run(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
        start();
        Job job;
        job.task = &task;
        job.count = count;
        job.seats = threads - 1;
        std::list<Job*>::iterator at;
        {
            std::lock_guard lock(lock_);
            at = jobs_.insert(jobs_.end(), &job);
        }
        wake_.notify_all();
        job.work();
        {
            // No helper joins from now on; wait for those at work.
            std::unique_lock lock(lock_);
            jobs_.erase(at);
            done_.wait(lock, [&] { return job.active == 0; });
        }
        if (job.first_error) std::rethrow_exception(job.first_error);
    }

private:
    template <class F>
    static bool start_helper(F body) {
        return try_start_detached("pool", [body = std::move(body)]() mutable {
            t_in_pool = true;
            body();
        });
    }

    void serve() {
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return open_job() != nullptr; });
            Job* job = open_job();
            --job->seats;
            ++job->active;
            lock.unlock();
            job->work();
            lock.lock();
            if (--job->active == 0) done_.notify_all();
        }
    }
    Job* open_job() {
        for (Job* j : jobs_)
            if (j->seats > 0 && j->next.load(std::memory_order_relaxed) < j->count) return j;
        return nullptr;
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::list<Job*> jobs_;
    bool started_ = false;
};

}  // namespace

std::size_t worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n, 1, 16);
}

void start_workers() { Pool::get().start(); }

std::size_t threads_for(std::size_t work) {
    constexpr std::size_t min_work_per_thread = 1 << 17;
    return std::max<std::size_t>(1, std::min({worker_count(), std::size_t(8), work / min_work_per_thread}));
}

void run_together(std::size_t count, const char* name, const std::function<void(std::size_t, std::size_t)>& fn) {
    count = std::max<std::size_t>(count, 1);
    std::vector<std::thread> others;
    others.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) others.push_back(start_thread(name, [&fn, t, count] { fn(t, count); }));
    fn(0, count);
    for (auto& th : others) th.join();
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
    threads = std::clamp<std::size_t>(threads, 1, count ? count : 1);
    // A task that itself runs a parallel_for does its items alone: its helpers may all be busy
    // with the outer call.
    if (threads == 1 || t_in_pool) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    Pool::get().run(count, threads, task);
}

}  // namespace veltrane
