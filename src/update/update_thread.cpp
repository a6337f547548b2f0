/*
 * Runs the periodic update check in a detached thread and publishes its result through a shared
 * OfferSlot. The offer starts from an archive that is already downloaded; after that each pass
 * reads the state file, checks when the last check is old enough, downloads if settings allow, and
 * replaces the slot's value.
 */
#include "update/update_thread.h"

#include <thread>

#include "update/update_install.h"

#include "base/timefmt.h"
#include "base/thread.h"

namespace veltrane {

namespace {

// Fills only the empty hooks, so a test can replace the clock alone and keep the rest.
UpdateThreadHooks with_defaults(UpdateThreadHooks h) {
    if (!h.now)
        h.now = []() -> std::optional<std::uint64_t> {
            const std::int64_t s = unix_seconds_now();
            if (s < 0) return std::nullopt;
            return static_cast<std::uint64_t>(s);
        };
    if (!h.sleep)
        h.sleep = [](std::chrono::seconds d) {
            std::this_thread::sleep_for(d);
            return true;
        };
    if (!h.check) h.check = [](bool manual) { return check_for_update(manual); };
    if (!h.load_config) h.load_config = [] { return load_config(); };
    if (!h.download) h.download = [](const Release& r) { return download_update(r); };
    return h;
}

void pass(OfferSlot& offer, const UpdateThreadHooks& h) {
    auto now = h.now();
    if (!now) return;
    State state = load_update_state();
    // A clock set back behind the last check gives age 0 instead of wrapping to a huge one.
    std::uint64_t age = *now >= state.checked ? *now - state.checked : 0;
    // With `checked` at 1000000, a pass at 1086399 returns here and one at 1086400 goes on.
    if (age < static_cast<std::uint64_t>(UPDATE_CHECK_AGE.count())) return;
    auto found = h.check(false);
    // A failed check or an empty one leaves the earlier offer standing.
    if (!found || !*found) return;
    const Release& release = **found;
    UpdateOffer next{UpdateOffer::Kind::Available, release.version, {}};
    auto config = h.load_config();
    // Unreadable settings count as automatic. If the download fails, the offer stays Available, so
    // the user still hears of the release.
    if (!config || config->updates.automatic) {
        if (auto archive = h.download(release)) next = {UpdateOffer::Kind::Ready, release.version, *archive};
    }
    offer.set(std::move(next));
}

}  // namespace

UpdateOffer initial_update_offer() {
    if (auto ready = ready_update()) return {UpdateOffer::Kind::Ready, ready->first, ready->second};
    return {};
}

void update_pass(OfferSlot& offer, const UpdateThreadHooks& hooks) { pass(offer, with_defaults(hooks)); }

void update_check_thread(SharedOffer offer, const UpdateThreadHooks& hooks) {
    UpdateThreadHooks h = with_defaults(hooks);
    if (!h.sleep(UPDATE_FIRST_WAIT)) return;
    do {
        pass(*offer, h);
    } while (h.sleep(UPDATE_PASS_PAUSE));
}

SharedOffer start_update_thread(const UpdateThreadHooks& hooks) {
    auto offer = std::make_shared<OfferSlot>(initial_update_offer());
    // The lambda holds its own reference and a copy of the hooks, so the detached thread can
    // outlive the caller's.
    start_detached("update-check", [offer, hooks] { update_check_thread(offer, hooks); });
    return offer;
}

}  // namespace veltrane
