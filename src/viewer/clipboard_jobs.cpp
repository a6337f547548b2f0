/*
 * Runs each clipboard copy on its own worker thread, so reading or converting a picture doesn't
 * block the caller. A job that succeeds leaves its message in a list guarded by the mutex and asks
 * for a repaint; take_done then hands the messages over. Finished workers are joined on the next
 * start or take_done, the rest in the destructor.
 */
#include "viewer/clipboard_jobs.h"
#include "base/thread.h"

#include <utility>

#include "platform/clipboard.h"
#include "viewer/pictures.h"

namespace veltrane::viewer {

ClipboardSetters ClipboardSetters::system() {
    return {[](std::string png) { return clipboard_set_png(std::move(png)); },
            [](std::string text) { return clipboard_set_text(std::move(text)); }};
}

ClipboardJobs::ClipboardJobs(std::function<void()> repaint, ClipboardSetters setters)
    : repaint_(std::move(repaint)), setters_(std::move(setters)) {}

// Workers use this object's members through `this`, so each one must be joined before they are
// destroyed; this waits for running jobs.
ClipboardJobs::~ClipboardJobs() { reap(true); }

void ClipboardJobs::copy_text(std::string text, std::string done) {
    auto set = setters_.set_text;
    start([set, text = std::move(text)]() mutable { return set(std::move(text)); }, std::move(done));
}

void ClipboardJobs::copy_png(std::shared_ptr<const std::string> png, std::string done) {
    auto set = setters_.set_png;
    start([set, png = std::move(png)] { return set(*png); }, std::move(done));
}

void ClipboardJobs::copy_png_file(std::filesystem::path path, std::string done) {
    auto set = setters_.set_png;
    start(
        [set, path = std::move(path)]() -> Status {
            // Read inside the job, so the file must still exist when the worker gets to it.
            auto png = clipboard_png_of_file(path);
            if (!png) return fail("couldn't read the image");
            return set(std::move(*png));
        },
        std::move(done));
}

void ClipboardJobs::start(std::function<Status()> job, std::string done) {
    reap(false);
    // Shared by the worker and its entry in `workers_`, so the flag stays valid wherever the entry
    // moves.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++running_;
    std::thread t = start_thread("clipboard-job", [this, job = std::move(job), done = std::move(done), finished] {
        const bool ok = job().has_value();
        // Failures and empty messages add nothing, but the repaint below still happens.
        if (ok && !done.empty()) {
            std::lock_guard lock(mutex_);
            done_.push_back(done);
        }
        --running_;
        // Set after the message is stored. A reap that sees it may join while `repaint_` is still
        // running, so `repaint_` must not wait for the thread that calls take_done or start.
        finished->store(true);
        if (repaint_) repaint_();
    });
    workers_.push_back({std::move(t), std::move(finished)});
}

void ClipboardJobs::reap(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || it->finished->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> ClipboardJobs::take_done() {
    reap(false);
    std::lock_guard lock(mutex_);
    // Empties the list under the lock, so each message is handed out once.
    return std::exchange(done_, {});
}

}  // namespace veltrane::viewer
