#pragma once
// A locked cell that a worker thread fills and the thread that waits for it empties when it looks.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrane {

template <class T>
class ResultSlot {
public:
    // Replaces the content (the worker's one outcome).
    void put(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Takes the content out, leaving the cell empty; nothing while the worker runs.
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        std::optional<T> v = std::move(value_);
        value_.reset();
        return v;
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

template <class T>
using SharedSlot = std::shared_ptr<ResultSlot<T>>;

template <class T>
SharedSlot<T> make_slot() {
    return std::make_shared<ResultSlot<T>>();
}

}  // namespace veltrane
