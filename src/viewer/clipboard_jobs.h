#pragma once
// Clipboard copies off the window's thread. A copy reports its confirmation text only when the
// clipboard took the content; the window shows it at its next frame.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace veltrane::viewer {

struct ClipboardSetters {
    std::function<Status(std::string)> set_png;   // default: clipboard_set_png
    std::function<Status(std::string)> set_text;  // default: clipboard_set_text
    static ClipboardSetters system();
};

class ClipboardJobs {
public:
    explicit ClipboardJobs(std::function<void()> repaint, ClipboardSetters setters = ClipboardSetters::system());
    // Waits for copies still running, so the content a user asked for is not lost at exit.
    ~ClipboardJobs();
    ClipboardJobs(const ClipboardJobs&) = delete;
    ClipboardJobs& operator=(const ClipboardJobs&) = delete;

    // Each reports `done` (when not empty) once the clipboard holds the content.
    void copy_text(std::string text, std::string done);
    // The PNG bytes as they are.
    void copy_png(std::shared_ptr<const std::string> png, std::string done);
    // Reads the file and checks that it decodes (never holding a big PNG decoded); a file that
    // does not decode copies nothing.
    void copy_png_file(std::filesystem::path path, std::string done);

    // The confirmations of copies that finished since the last call, oldest first.
    std::vector<std::string> take_done();
    // True while a copy runs.
    bool busy() const { return running_.load() > 0; }

private:
    void start(std::function<Status()> job, std::string done);
    void reap(bool all);

    std::function<void()> repaint_;
    ClipboardSetters setters_;
    std::mutex mutex_;
    std::vector<std::string> done_;
    std::atomic<int> running_{0};
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers_;
};

}  // namespace veltrane::viewer
