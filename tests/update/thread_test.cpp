/*
 * Checks when the background thread looks for updates and what it then publishes. Clock, sleep,
 * check, settings and download are hooks, so days pass at once and nothing goes over the network.
 * update_check_thread runs on the test's own thread until the sleep hook returns false, and
 * update_pass is called alone where the outcome of a single pass matters. The time of the last
 * check goes through the state file, and the result ends up in an OfferSlot that the tests read.
 * The last test starts a real thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "update/update_support.h"
#include "update/update_thread.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

using Kind = UpdateOffer::Kind;

Release release(const std::string& version) {
    Release r;
    r.version = version;
    r.files["mac-app"] = {"https://x.invalid/a.zip", std::string(64, '0'), 1};
    return r;
}

// A simulated clock that the sleeps advance; the fake check stamps "checked" like the real one.
struct Simulation {
    std::uint64_t start = 1'800'000'000;
    std::uint64_t now = start;
    std::vector<std::uint64_t> checks;  // seconds after start
    std::vector<std::int64_t> sleeps;
    // The sleep that reaches this number returns false, which ends the thread function; at 0 that
    // is the very first one.
    std::size_t max_sleeps = 0;

    // The hooks point into this object, so it has to outlive the thread function that uses them.
    UpdateThreadHooks hooks() {
        UpdateThreadHooks h;
        h.now = [this] { return std::optional(now); };
        h.sleep = [this](std::chrono::seconds d) {
            sleeps.push_back(d.count());
            now += static_cast<std::uint64_t>(d.count());
            return sleeps.size() < max_sleeps;
        };
        h.check = [this](bool manual) -> Result<std::optional<Release>> {
            EXPECT_FALSE(manual);
            checks.push_back(now - start);
            State st = load_update_state();
            // Without the stamp the next hourly pass would find the check still due and run it
            // again.
            st.checked = now;
            save_update_state(st);
            return std::nullopt;
        };
        return h;
    }
};

TEST(UpdateThread, ChecksOncePerDayOnTheHourlyPasses) {
    struct Case {
        const char* what;
        // Signed, because the last check may lie before or after the start.
        std::int64_t checked_offset;  // last check relative to the start, or INT64_MIN for never
        std::vector<std::uint64_t> checks;
    } cases[] = {
        // First pass 20 s after start; the next at the first hourly pass a full day later.
        {"never checked", INT64_MIN, {20, 20 + 24 * 3600, 20 + 48 * 3600}},
        {"checked an hour ago", -3600, {20 + 23 * 3600, 20 + 47 * 3600}},
        {"checked exactly a day before the first pass", -86400 + 20, {20, 20 + 24 * 3600, 20 + 48 * 3600}},
        // A stamp in the future: nothing until the clock passes it and one more day has gone by.
        {"stamp five hours ahead", 5 * 3600, {20 + 29 * 3600}},
    };
    // Passes come at 20 s plus whole hours, up to 48 of them, as the 50th sleep ends the run. With
    // a check an hour before the start, the pass at 22 h sees 82820 s gone by, short of 86400, and
    // the one at 23 h sees 86420 and checks. Exactly 86400 is enough. A stamp 5 h ahead is due
    // from 29 h on, and the next check would fall after the end.
    for (auto& c : cases) {
        TempHome home;
        Simulation sim;
        sim.max_sleeps = 50;  // the first wait and 49 hourly pauses
        if (c.checked_offset != INT64_MIN)
            save_update_state(State{"", "", "", static_cast<std::uint64_t>(static_cast<std::int64_t>(sim.start) +
                                                                            c.checked_offset)});
        auto offer = std::make_shared<OfferSlot>();
        update_check_thread(offer, sim.hooks());
        ASSERT_EQ(sim.sleeps.size(), 50u);
        EXPECT_EQ(sim.sleeps[0], 20) << c.what;
        for (std::size_t i = 1; i < sim.sleeps.size(); ++i) EXPECT_EQ(sim.sleeps[i], 3600) << c.what;
        EXPECT_EQ(sim.checks, c.checks) << c.what;
        EXPECT_EQ(offer->get(), UpdateOffer{}) << c.what;
    }
}

TEST(UpdateThread, NoCheckWhileClockIsBefore1970) {
    TempHome home;
    OfferSlot offer;
    UpdateThreadHooks h;
    // No value stands for a clock set before 1970, and the pass has to leave without calling the
    // check.
    h.now = [] { return std::optional<std::uint64_t>(); };
    h.check = [](bool) -> Result<std::optional<Release>> {
        ADD_FAILURE() << "checked";
        return std::nullopt;
    };
    update_pass(offer, h);
}

TEST(UpdateThread, PassPublishesWhatItFinds) {
    const fs::path archive = "/u/a.zip";
    // An offer already in the slot, to show which outcomes replace it and which leave it alone.
    const UpdateOffer ready_old{Kind::Ready, "0.1.9", "/u/old.zip"};
    struct Case {
        const char* what;
        UpdateOffer before;
        bool check_fails;
        bool offered;
        std::optional<bool> automatic;  // nullopt: settings unreadable
        bool download_ok;
        UpdateOffer after;
        int downloads;
    } cases[] = {
        {"automatic download", {}, false, true, true, true, {Kind::Ready, "0.2.0", archive}, 1},
        {"automatic off", {}, false, true, false, true, {Kind::Available, "0.2.0", {}}, 0},
        {"settings unreadable", {}, false, true, std::nullopt, true, {Kind::Ready, "0.2.0", archive}, 1},
        {"download fails", {}, false, true, true, false, {Kind::Available, "0.2.0", {}}, 1},
        {"ready turns available", ready_old, false, true, false, true, {Kind::Available, "0.2.0", {}}, 0},
        {"nothing offered", ready_old, false, false, true, true, ready_old, 0},
        {"check fails", ready_old, true, false, true, true, ready_old, 0},
    };
    // A newer release replaces an older archive that is ready, even if it is merely available. A
    // failed check or an empty answer leaves the slot as it was. Unreadable settings count as
    // automatic, and a failed download still publishes the release as available.
    for (auto& c : cases) {
        TempHome home;
        OfferSlot offer(c.before);
        int downloads = 0;
        UpdateThreadHooks h;
        h.now = [] { return std::optional<std::uint64_t>(1'800'000'000); };
        h.check = [&](bool) -> Result<std::optional<Release>> {
            if (c.check_fails) return fail("couldn't reach veltrane.app");
            if (!c.offered) return std::nullopt;
            return release("0.2.0");
        };
        h.load_config = [&]() -> Result<Config> {
            if (!c.automatic) return fail("unreadable settings");
            Config cfg;
            cfg.updates.automatic = *c.automatic;
            return cfg;
        };
        h.download = [&](const Release&) -> Result<fs::path> {
            ++downloads;
            if (!c.download_ok) return fail("broken");
            return archive;
        };
        update_pass(offer, h);
        EXPECT_EQ(offer.get(), c.after) << c.what;
        EXPECT_EQ(downloads, c.downloads) << c.what;
    }
}

TEST(UpdateThread, StartsWithDownloadedNewerArchiveWithoutNetwork) {
    TempHome home;
    fs::path zip = updates_dir() / "Veltrane.zip";
    put_file(zip, "z");
    save_update_state(State{"0.2.0", zip.string(), "", 0});
    // Atomic, because the hooks set them on the updater's thread while the test reads them here.
    std::atomic<bool> checked{false}, started{false};
    UpdateThreadHooks h;
    h.sleep = [&](std::chrono::seconds) {
        started = true;
        // Ends the thread at its first wait, which comes before any check.
        return false;
    };
    h.check = [&](bool) -> Result<std::optional<Release>> {
        checked = true;
        return std::nullopt;
    };
    auto offer = start_update_thread(h);
    // Read right after the start: the offer is made from the state file before the thread has done
    // a pass.
    EXPECT_EQ(offer->get(), (UpdateOffer{Kind::Ready, "0.2.0", zip}));
    for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(started);
    EXPECT_FALSE(checked);

    // The archive is still there, but 0.1.7 is the running version and so not newer, which leaves
    // nothing to offer.
    save_update_state(State{"0.1.7", zip.string(), "", 0});
    EXPECT_EQ(initial_update_offer(), UpdateOffer{});
}

}  // namespace
