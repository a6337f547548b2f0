#pragma once
// An unbounded channel from worker threads to a window: workers send, the window takes messages
// without blocking once per frame. A wake hook (the window's repaint handle) runs after every
// send and when the last sender goes, so a window that sleeps sees both. A send after the
// receiving end has gone fails.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrane {

namespace channel_detail {
template <class T>
struct State {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> wake;  // set once at creation, called without the lock held
};
}  // namespace channel_detail

// Copies are further senders of the same channel.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0 && state_->receiver_alive;
        }
        if (last && state_->wake) state_->wake();
    }

    // False when the receiving end has been dropped; the value is then discarded.
    bool send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        if (state_->wake) state_->wake();
        return true;
    }

private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The oldest message, or nothing when none is waiting. Never blocks.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        return v;
    }

    // True once every sender has gone and every message has been taken: nothing more can come.
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

private:
    void close() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed after the lock is released
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

// `wake` runs on the sending thread after each send and once when the last sender is dropped.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> wake = {}) {
    auto s = std::make_shared<channel_detail::State<T>>();
    s->wake = std::move(wake);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace veltrane
