#pragma once
// The tray's background update thread and the offer it publishes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "update/update_note.h"

namespace veltrane {

namespace fs = std::filesystem;

struct UpdateOffer {
    enum class Kind { None, Available, Ready };
    Kind kind = Kind::None;
    std::string version;  // Available, Ready
    fs::path path;        // Ready: the downloaded archive
    bool operator==(const UpdateOffer&) const = default;
};

// One offer under a lock; the thread replaces the whole value, the tray copies it.
class OfferSlot {
public:
    explicit OfferSlot(UpdateOffer initial = {}) : value_(std::move(initial)) {}
    UpdateOffer get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(UpdateOffer offer) {
        std::lock_guard lock(mutex_);
        value_ = std::move(offer);
    }

private:
    mutable std::mutex mutex_;
    UpdateOffer value_;
};

using SharedOffer = std::shared_ptr<OfferSlot>;

inline constexpr std::chrono::seconds UPDATE_FIRST_WAIT{20};
inline constexpr std::chrono::seconds UPDATE_CHECK_AGE{86400};
inline constexpr std::chrono::seconds UPDATE_PASS_PAUSE{3600};

// What the thread calls; the defaults are the real clock, sleep, check, settings and download.
struct UpdateThreadHooks {
    // Unix seconds now; nullopt when the clock lies before 1970.
    std::function<std::optional<std::uint64_t>()> now;
    // Sleeps; returning false ends the thread (tests only).
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<Result<std::optional<Release>>(bool manual)> check;
    std::function<Result<Config>()> load_config;
    std::function<Result<fs::path>(const Release&)> download;
};

// Ready with the downloaded archive when ready_update() has one, else None.
UpdateOffer initial_update_offer();

// One pass: checks when the last check is a day old or more and publishes what it finds.
void update_pass(OfferSlot& offer, const UpdateThreadHooks& hooks = {});

// The thread's body: waits 20 s, then one pass every hour. Returns only when a hook's sleep says so.
void update_check_thread(SharedOffer offer, const UpdateThreadHooks& hooks = {});

// Creates the shared offer and starts the detached update thread holding a second reference.
SharedOffer start_update_thread(const UpdateThreadHooks& hooks = {});

}  // namespace veltrane
