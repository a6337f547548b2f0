#pragma once
// Once the overlay closes, no worker starts writing a file and none is left half-written: the
// workers write under the gate, and closing it waits for a write under way.
#include <functional>
#include <memory>
#include <mutex>

namespace veltrane {

class WriteGate {
public:
    // Runs `write` unless the gate is closed; false when it was closed.
    bool run(const std::function<void()>& write) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        write();
        return true;
    }
    // Waits for a write under way; later writes are refused.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

// The editor's two gates, shared with its workers.
struct WriteGates {
    // The workers that write files; closed when the overlay closes.
    std::shared_ptr<WriteGate> files = std::make_shared<WriteGate>();
    // The workers that copy from the frozen image; closed (waiting for a copy under way) when
    // the editor goes, before the frozen image does.
    std::shared_ptr<WriteGate> frozen = std::make_shared<WriteGate>();
};

}  // namespace veltrane
