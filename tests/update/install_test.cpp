/*
 * Runs the updater's file work on real files in temporary folders: unpacking an archive, finding
 * the app bundle around an executable, and exchanging the installed bundle for another. Archives
 * are built in memory and written to disk, and short marker texts stand in for executables, so
 * reading one back tells which build lies where. The InstallTest cases share a fixture whose hooks
 * say where the program runs from and record restarts. There install_update turns the running
 * bundle into the previous one, and go_back_to_previous exchanges the two again. Both work under
 * the updater's lock and leave the bundles as they were when they fail.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/process.h"
#include "update/unpack.h"
#include "update/update_install.h"
#include "update/update_lock.h"
#include "update/update_support.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

using K = ZipEntry::Kind;

// Frameworks/Lib/lib is reached through two links: it points at Versions/Current/lib, and Current
// points at A, so the read ends in Versions/A/lib. Relative links that stay inside the target are
// accepted, unlike those of the next test.
TEST(Unpack, WritesFilesFoldersAndInnerLinks) {
    TempDir dir;
    fs::path zip = dir.path() / "a.zip";
    put_file(zip, make_zip({{"Veltrane.app/Contents/MacOS/veltrane", "bin", K::File, 0755},
                              {"Veltrane.app/Contents/Frameworks/Lib/Versions/A/lib", "so"},
                              {"Veltrane.app/Contents/Frameworks/Lib/Versions/Current", "A", K::Symlink},
                              {"Veltrane.app/Contents/Frameworks/Lib/lib", "Versions/Current/lib", K::Symlink}}));
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    auto ok = unpack_archive(zip, out);
    ASSERT_TRUE(ok) << ok.error().full();
    fs::path app = out / "Veltrane.app/Contents";
    EXPECT_EQ(file_text(app / "MacOS/veltrane"), "bin");
    // The mode stored in the archive has to reach the disk: without the execute bit the unpacked
    // app couldn't be started.
    EXPECT_NE(fs::status(app / "MacOS/veltrane").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(file_text(app / "Frameworks/Lib/lib"), "so");
}

// Checking each name by itself isn't enough. In "link chain", x points from d/1/2 to ../../..,
// which is still the target folder. y points at x/../.., which as text looks like d/1, but
// followed through x it is two levels above the target. The last case plants y first, while x
// doesn't exist yet, so the order of the entries must not matter either.
TEST(Unpack, RefusesEntriesThatLeaveTheTarget) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* outside;  // relative to the temporary folder: must not appear
    } cases[] = {
        {"dot-dot name", {{"../evil", "x"}}, "evil"},
        {"dot-dot inside name", {{"Veltrane.app/../../evil", "x"}}, "evil"},
        {"absolute name", {{"/tmp/veltrane-unpack-evil", "x"}}, nullptr},
        {"absolute link", {{"Veltrane.app/l", "/etc", K::Symlink}}, nullptr},
        {"link up", {{"Veltrane.app/l", "../../", K::Symlink}, {"Veltrane.app/l/evil", "x"}}, "evil"},
        {"link chain",
         {{"d/1/2/x", "../../..", K::Symlink}, {"d/1/2/y", "x/../..", K::Symlink}, {"d/1/2/y/evil", "x"}},
         "evil"},
        {"later link makes earlier one leave",
         {{"d/1/2/y", "x/../..", K::Symlink}, {"d/1/2/x", "../../..", K::Symlink}}, nullptr},
    };
    for (auto& c : cases) {
        TempDir dir;
        fs::path zip = dir.path() / "a.zip";
        put_file(zip, make_zip(c.entries));
        // The target lies two levels down, so a file that climbs one level would show up in "deep"
        // and one that climbs two in the temporary folder itself; both places are looked at below.
        fs::path out = dir.path() / "deep" / "out";
        fs::create_directories(out);
        EXPECT_FALSE(unpack_archive(zip, out)) << c.what;
        // Null where the case has no stray file to look for in these folders; the absolute name is
        // checked after the loop.
        if (c.outside) {
            EXPECT_FALSE(fs::exists(dir.path() / c.outside)) << c.what;
            EXPECT_FALSE(fs::exists(dir.path() / "deep" / c.outside)) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists("/tmp/veltrane-unpack-evil"));
}

// The search goes by the path's text, as these paths are made up. The innermost bundle wins, the
// path itself may be the bundle, the ending is matched with its case, and a bare ".app" without a
// name doesn't count.
TEST(Bundle, FindsNearestAppFolder) {
    struct Case {
        const char* exe;
        std::optional<fs::path> bundle;
    } cases[] = {
        {"/A/Veltrane.app/Contents/MacOS/veltrane", fs::path("/A/Veltrane.app")},
        {"/A/Other.app/B/Veltrane.app/Contents/MacOS/veltrane", fs::path("/A/Other.app/B/Veltrane.app")},
        {"/A/x.app", fs::path("/A/x.app")},
        {"/A/.app/Contents/MacOS/veltrane", std::nullopt},
        {"/A/Veltrane.APP/Contents/MacOS/veltrane", std::nullopt},
        {"/usr/bin/veltrane", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(app_bundle_of(c.exe), c.bundle) << c.exe;
}

// Spaces around the version are trimmed, and an empty string element gives an empty version rather
// than none. There is no version when the key is missing, when the string isn't closed, when bytes
// that aren't UTF-8 come before the key, or when the text is 0.1.7, the running version.
TEST(PreviousVersion, ReadsShortVersionString) {
    TempHome home;
    fs::path plist = previous_app_path() / "Contents" / "Info.plist";
    // Has to come before the loop, which creates the bundle's folder.
    EXPECT_EQ(previous_app_version(), std::nullopt);  // no bundle
    struct Case {
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"<key>CFBundleShortVersionString</key>\n<string> 0.1.6 </string>", "0.1.6"},
        {"<key>CFBundleShortVersionString</key><string>0.1.7</string>", std::nullopt},
        {"<key>CFBundleShortVersionString</key><string></string>", ""},
        {"<key>CFBundleVersion</key><string>0.1.6</string>", std::nullopt},
        {"<key>CFBundleShortVersionString</key><string>0.1.6", std::nullopt},
        {"bplist00\xff\xfe<key>CFBundleShortVersionString</key><string>0.1.6</string>", std::nullopt},
    };
    for (auto& c : cases) {
        put_file(plist, c.text);
        EXPECT_EQ(previous_app_version(), c.version) << c.text;
    }
}

TEST(MovePath, NamesBothPathsWhenItFails) {
    TempDir dir;
    auto r = move_path(dir.path() / "missing", dir.path() / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "couldn't move " + (dir.path() / "missing").string() + " to " +
                                    (dir.path() / "to").string());
    put_file(dir.path() / "a" / "f", "1");
    // A folder is moved whole, with what it contains.
    ASSERT_TRUE(move_path(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(file_text(dir.path() / "b" / "f"), "1");
}

TEST(Relaunch, FindsOnlyOwnProcessesByExactName) {
    // The child has to outlive the polling below, whose pauses add up to about one second (200
    // times 5 ms).
    auto child = spawn({"sleep", "5"});
    ASSERT_TRUE(child);
    // The child's name is set once exec has happened.
    std::vector<pid_t> pids;
    for (int i = 0; i < 200; ++i) {
        pids = own_processes_named("sleep");
        if (std::find(pids.begin(), pids.end(), child->pid()) != pids.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looks for the child's own pid instead of comparing the whole list, since other "sleep"
    // processes may be running on the machine.
    EXPECT_NE(std::find(pids.begin(), pids.end(), child->pid()), pids.end());
    // "slee" is the start of the child's name, so a comparison by prefix would find the child
    // here.
    auto prefixed = own_processes_named("slee");
    EXPECT_EQ(std::find(prefixed.begin(), prefixed.end(), child->pid()), prefixed.end());
    child->kill();
}

// A fake installed bundle in a temporary HOME; the "running executable" is inside it and the
// restart is recorded instead of run.
class InstallTest : public ::testing::Test {
protected:
    InstallTest() {
        app = make_bundle(home.path() / "Applications", "0.1.7", "running build");
        // The hooks capture the fixture and are evaluated when called, so they follow the current
        // value of app.
        system.executable_path = [this] { return std::optional(app / "Contents" / "MacOS" / "veltrane"); };
        system.relaunch = [this](const fs::path& a, bool reopen) { relaunched.emplace_back(a, reopen); };
        zip = updates_dir() / "Veltrane-0.2.0.zip";
        put_file(zip, bundle_zip("0.2.0", "new build"));
    }
    // The text in the executable's place tells which build is there after a swap.
    std::string running_marker() { return file_text(app / "Contents" / "MacOS" / "veltrane"); }
    std::string previous_marker() { return file_text(previous_app_path() / "Contents" / "MacOS" / "veltrane"); }

    // Comes first, so it is built before the other members and destroyed after them; the
    // constructor's body then makes its paths under this home.
    TempHome home;
    fs::path app;
    fs::path zip;
    UpdateSystem system;
    // The bundle and the reopen flag of each restart, in the order of the calls.
    std::vector<std::pair<fs::path, bool>> relaunched;
};

TEST_F(InstallTest, SwapsBundlesKeepsPreviousAndRestarts) {
    // An older previous bundle is already in the way; the swap has to replace it, not fail on it.
    put_file(previous_app_path() / "Contents" / "MacOS" / "veltrane", "older build");
    auto ok = install_update(zip, false, system);
    ASSERT_TRUE(ok) << ok.error().full();
    EXPECT_EQ(running_marker(), "new build");
    EXPECT_EQ(previous_marker(), "running build");
    EXPECT_EQ(previous_app_version(), std::nullopt);  // the kept bundle is the running version's
    // The unpacking folder and the hidden copy beside the app are stops on the way, and neither
    // may be left after a success. The archive itself stays.
    EXPECT_FALSE(fs::exists(updates_dir() / "unpacked"));
    EXPECT_FALSE(fs::exists(app.parent_path() / ".Veltrane.app.update"));
    EXPECT_TRUE(fs::exists(zip));
    ASSERT_EQ(relaunched.size(), 1u);
    EXPECT_EQ(relaunched[0], std::pair(app, false));
}

// The three archives fail in different ways: no zip at all, a zip without Veltrane.app, and a name
// that climbs out of the target. They share one message, and since no previous bundle appears,
// unpacking must be finished before the running bundle is moved.
TEST_F(InstallTest, UnpackFailureMovesNothing) {
    for (std::string bad : {std::string("not a zip"), make_zip({{"Other.app/x", "1"}}),
                            make_zip({{"Veltrane.app/../../../escape", "1"}})}) {
        put_file(zip, bad);
        auto r = install_update(zip, true, system);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "the update couldn't be unpacked");
        EXPECT_EQ(running_marker(), "running build");
        EXPECT_FALSE(fs::exists(previous_app_path()));
        EXPECT_FALSE(fs::exists(app.parent_path() / ".Veltrane.app.update"));  // what it unpacked is gone
        EXPECT_TRUE(fs::exists(zip));
    }
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(InstallTest, NotRunningFromBundle) {
    system.executable_path = [] { return std::optional<fs::path>("/usr/bin/veltrane"); };
    auto r = install_update(zip, true, system);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "Veltrane isn't running from Veltrane.app");

    save_update_state(State{"0.2.0", zip.string(), "", 9});
    auto g = go_back_to_previous(system);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().full(), "Veltrane isn't running from Veltrane.app");
    // A going back that fails leaves the update state as it was.
    EXPECT_EQ(load_update_state(), (State{"0.2.0", zip.string(), "", 9}));
}

TEST_F(InstallTest, GoingBackSwapsBundlesBothWays) {
    ASSERT_TRUE(install_update(zip, true, system));  // now running "new build", previous "running build"
    // Saved after the install so that going back finds a ready download to clear.
    save_update_state(State{"0.2.0", zip.string(), "", 5});
    auto ok = go_back_to_previous(system);
    ASSERT_TRUE(ok) << ok.error().full();
    EXPECT_EQ(running_marker(), "running build");
    EXPECT_EQ(previous_marker(), "new build");
    EXPECT_FALSE(fs::exists(updates_dir() / "going-back.app"));
    // The ready version and path are cleared and 0.1.7 becomes the skipped version, which a
    // background check then doesn't offer. The time of the last check, 5, is kept.
    EXPECT_EQ(load_update_state(), (State{"", "", "0.1.7", 5}));
    ASSERT_EQ(relaunched.size(), 2u);
    EXPECT_EQ(relaunched[1], std::pair(app, true));
}

TEST_F(InstallTest, GoingBackWithoutPreviousLeavesRunningBundle) {
    auto r = go_back_to_previous(system);
    ASSERT_FALSE(r);
    // The step that fails is bringing the previous bundle in, yet the running one is back in its
    // place afterwards, with no version skipped and no restart.
    EXPECT_EQ(r.error().full(), "couldn't move " + previous_app_path().string() + " to " + app.string());
    EXPECT_EQ(running_marker(), "running build");
    EXPECT_EQ(load_update_state().skip, "");
    EXPECT_TRUE(relaunched.empty());
}

// While another process downloads (it holds the updater's lock), installing and going back wait
// a while and then say so, leaving the bundles and the state alone.
TEST_F(InstallTest, AnotherUpdaterAtWorkHoldsInstallAndGoingBackOff) {
    save_update_state(State{"0.2.0", zip.string(), "", 3});
    // Two pipes set the order: over "ready" the child says that it has the lock, and on "release"
    // it waits until the parent is done.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Held until the child ends. _exit skips destructors and the test runner's own shutdown,
        // so the lock goes away with the process.
        UpdatesLock lock;
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has the lock; without this the install below could get there first
    // and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    auto installed = install_update(zip, true, system);
    auto went_back = go_back_to_previous(system);
    // Each of the two calls waits the full time before giving up, hence twice the wait, less 100
    // ms of tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * UPDATES_BUSY_WAIT - std::chrono::milliseconds(100));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().full(), UPDATES_BUSY);
    ASSERT_FALSE(went_back);
    EXPECT_EQ(went_back.error().full(), UPDATES_BUSY);
    EXPECT_EQ(running_marker(), "running build");
    EXPECT_EQ(load_update_state(), (State{"0.2.0", zip.string(), "", 3}));
    EXPECT_TRUE(relaunched.empty());
    (void)!::write(release[1], &c, 1);
    // The child has to be reaped before the last install, as its end is what frees the lock.
    int st = 0;
    ::waitpid(other, &st, 0);
    // Once it is done, installing goes ahead.
    EXPECT_TRUE(install_update(zip, true, system));
}

}  // namespace
