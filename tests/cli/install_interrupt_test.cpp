// `update --install` cut short by Ctrl+C, SIGTERM or SIGHUP at many moments, with the bundle on
// another file system than HOME (as /opt and /home often are): the bundle's place always holds the
// old bundle or the new one, whole. And an install that runs out of room cleans up after itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <random>
#include <thread>

#include "base/version.h"
#include "cli/cli_runner.h"
#include "update/update_note.h"
#include "update/update_support.h"

namespace veltrane {
namespace {

using Listing = std::map<std::string, std::uintmax_t>;  // relative path -> size (folders: 0)

Listing listing(const fs::path& root) {
    Listing out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        out[rel] = it->is_regular_file() ? it->file_size() : 0;
    }
    return out;
}

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string plist(const std::string& version) {
    return "<plist><dict>\n  <key>CFBundleShortVersionString</key>\n  <string>" + version + "</string>\n</dict></plist>\n";
}

// A bundle with this tool inside, on the file system of `apps`, and HOME (the updater's folder,
// the kept previous version) in the sandbox; the downloaded archive is ready to install.
struct Installation {
    testing::CliSandbox box;
    fs::path apps;
    fs::path pristine;  // the old bundle, copied in place before each run
    fs::path app;
    fs::path archive;
    Listing old_list, new_list;

    Installation(const fs::path& apps_root, std::size_t file_size) : apps(apps_root / "Applications") {
        pristine = apps_root / "pristine" / "Veltrane.app";
        app = apps / "Veltrane.app";
        const fs::path c = pristine / "Contents";
        fs::create_directories(c / "MacOS");
        fs::create_directories(c / "Resources");
        fs::copy_file(testing::cli_binary(), c / "MacOS" / "veltrane-cli");
        testing::put_file(c / "MacOS" / "veltrane", "old build");
        testing::put_file(c / "Info.plist", plist("0.1.6"));  // what going back shows
        for (int i = 0; i < 3; ++i) testing::put_file(c / "Resources" / fmt::format("old-{}.bin", i), noise(file_size, i));
        old_list = listing(pristine);

        std::vector<testing::ZipEntry> entries{{"Veltrane.app/Contents/MacOS/veltrane", "new build", {}, 0755},
                                               {"Veltrane.app/Contents/Info.plist", plist("0.2.0")},
                                               {"Veltrane.app/Contents/MacOS/veltrane-cli",
                                                testing::file_text(testing::cli_binary()), {}, 0755}};
        for (int i = 0; i < 3; ++i)
            entries.push_back({fmt::format("Veltrane.app/Contents/Resources/new-{}.bin", i), noise(file_size, 10 + i)});
        archive = box.home() / "Library/Application Support/Veltrane/updates/Veltrane.zip";
        testing::put_file(archive, testing::make_zip(entries));
        new_list = {{"Contents", 0}, {"Contents/MacOS", 0}, {"Contents/Resources", 0},
                    {"Contents/MacOS/veltrane", 9}, {"Contents/Info.plist", plist("0.2.0").size()},
                    {"Contents/MacOS/veltrane-cli", fs::file_size(testing::cli_binary())}};
        for (int i = 0; i < 3; ++i) new_list[fmt::format("Contents/Resources/new-{}.bin", i)] = file_size;
        reset();
    }

    // The old bundle in place, the archive ready, nothing left of an earlier run.
    void reset() {
        fs::remove_all(apps);
        fs::create_directories(apps);
        fs::copy(pristine, app, fs::copy_options::recursive);
        fs::remove_all(previous_app_path().parent_path());
        testing::ScopedEnv home("HOME", box.home().string());
        ASSERT_TRUE(save_update_state(State{"0.2.0", archive.string(), "", 0}));
    }

    SpawnOptions options() const {
        SpawnOptions o;
        o.out = o.err = Stdio::Null;
        o.new_session = true;  // a process group of its own, signalled as a terminal would
        o.env = {"HOME=" + box.home().string(),
                 "VELTRANE_TEST_RELAUNCH_LOG=" + (box.home() / "relaunch.log").string()};
        return o;
    }
    std::vector<std::string> argv() const {
        return {(app / "Contents/MacOS/veltrane-cli").string(), "update", "--install"};
    }
};

fs::path other_file_system_than(const fs::path& home) {
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) == 0 && ::stat(home.c_str(), &a) == 0 && a.st_dev != b.st_dev) return "/dev/shm";
    return home;  // the same file system: still a valid run, without the copy across
}

TEST(InstallInterrupted, ThePlaceHoldsTheOldBundleOrTheNewOneWhole) {
    testing::TempDir scratch;  // only for its unique name
    testing::CliSandbox probe;
    const fs::path root = other_file_system_than(probe.home()) / ("veltrane-install-" + scratch.path().filename().string());
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{root};
    Installation inst(root, 16u << 20);
    ino_t original = 0;  // the bundle folder's, after each reset
    auto take_original = [&] {
        struct stat st {};
        ::stat(inst.app.c_str(), &st);
        original = st.st_ino;
    };

    using Clock = std::chrono::steady_clock;
    // A whole run first, for how long one takes here.
    const auto whole_start = Clock::now();
    {
        auto child = spawn(inst.argv(), inst.options());
        ASSERT_TRUE(child) << child.error().full();
        ASSERT_EQ(child->wait(), 0);
        ASSERT_EQ(listing(inst.app), inst.new_list);
    }
    const auto whole = Clock::now() - whole_start;

    // The moments to interrupt at: something appearing on the way, or a time after the start.
    struct Moment {
        std::string name;
        std::function<bool(Clock::duration)> reached;
    };
    auto exists = [](fs::path p) { return [p](Clock::duration) { std::error_code ec; return fs::exists(fs::symlink_status(p, ec)); }; };
    const fs::path prev_parent = [&] {
        testing::ScopedEnv home("HOME", inst.box.home().string());
        return previous_app_path().parent_path();
    }();
    std::vector<Moment> moments{
        {"unpacking beside the bundle", exists(inst.apps / ".Veltrane.app.update")},
        {"unpacking in the updater folder", exists(inst.box.home() / "Library/Application Support/Veltrane/updates/unpacked")},
        {"keeping the previous version", exists(prev_parent)},
        {"the place changing", [&](Clock::duration) {
             struct stat st {};
             return ::stat(inst.app.c_str(), &st) != 0 || st.st_ino != original;
         }},
    };
    constexpr int kSteps = 30;
    for (int k = 0; k < kSteps; ++k) {
        const auto when = whole * k / kSteps;
        moments.push_back({fmt::format("{}/{} of a run in", k, kSteps), [when](Clock::duration d) { return d >= when; }});
    }

    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int round = 0;
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        inst.reset();
        take_original();
        auto child = spawn(inst.argv(), inst.options());
        ASSERT_TRUE(child) << child.error().full();
        const auto start = Clock::now();
        while (!moment.reached(Clock::now() - start) && !child->try_wait() && Clock::now() - start < std::chrono::seconds(30))
            std::this_thread::yield();
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const bool ended_before = child->try_wait().has_value();
        ::kill(-child->pid(), signals[round++ % 3]);
        ASSERT_TRUE(child->wait_for(std::chrono::seconds(30))) << "the install did not end";
        const Listing now = listing(inst.app);
        EXPECT_TRUE(now == inst.old_list || now == inst.new_list)
            << "at " << at << " ms (ended before: " << ended_before << ")";
    }

    // Whatever the cut-short runs left, a whole run installs.
    inst.reset();
    take_original();
    auto child = spawn(inst.argv(), inst.options());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(listing(inst.app), inst.new_list);
    testing::ScopedEnv home("HOME", inst.box.home().string());
    EXPECT_EQ(listing(previous_app_path()), inst.old_list);
    EXPECT_FALSE(fs::exists(inst.apps / ".Veltrane.app.update"));

    // Going back across the two file systems trades the bundles the same way.
    auto back = spawn({inst.argv()[0], "update", "--go-back"}, inst.options());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wait(), 0);
    EXPECT_EQ(listing(inst.app), inst.old_list);
    EXPECT_EQ(listing(previous_app_path()), inst.new_list);
    EXPECT_FALSE(fs::exists(inst.apps / ".Veltrane.app.update"));
    EXPECT_FALSE(fs::exists(fs::path(previous_app_path().native() + ".going-back")));
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// Runs the install inside a mount namespace of its own where `small` is a tmpfs of `size` that
// starts with a copy of `seed`; returns the tool's status and error text and what `small` held
// afterwards (the tmpfs ends with the namespace).
struct FullDiskRun {
    int status = -1;
    std::string err;
    std::vector<std::string> left;  // paths below `small`, relative
};

std::optional<FullDiskRun> run_on_small_disk(const fs::path& small, const fs::path& seed, const std::string& size,
                                             const std::vector<std::string>& argv, const SpawnOptions& base) {
    std::string script =
        "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" || exit 99\n"
        "cp -a \"$2\"/. \"$1\"/ || exit 98\n"
        "shift 2\n"
        "\"$@\" 2>\"$TMPDIR_OUT/err\"; echo $? >\"$TMPDIR_OUT/status\"\n"
        "cd \"$OLDPWD_SMALL\" && find . -mindepth 1 >\"$TMPDIR_OUT/left\"\n";
    testing::TempDir out;
    std::vector<std::string> args{"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                  small.string(), seed.string()};
    args.insert(args.end(), argv.begin(), argv.end());
    SpawnOptions o = base;
    o.new_session = false;
    o.env.push_back("TMPDIR_OUT=" + out.path().string());
    o.env.push_back("OLDPWD_SMALL=" + small.string());
    auto run = run_capture(args, {}, o);
    if (!run || run->status == 99 || run->status == 98 || !fs::exists(out.path() / "status")) return std::nullopt;
    FullDiskRun r;
    r.status = std::stoi(testing::file_text(out.path() / "status"));
    r.err = testing::file_text(out.path() / "err");
    std::istringstream lines(testing::file_text(out.path() / "left"));
    for (std::string line; std::getline(lines, line);) r.left.push_back(line.substr(2));
    return r;
}

bool holds(const std::vector<std::string>& left, const std::string& prefix) {
    return std::any_of(left.begin(), left.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

// No room for what the install unpacks, or for the copy of the running version it keeps: the
// install fails with the cause in its message, the bundle stays as it was, what it unpacked or
// copied is gone and the archive stays.
TEST(InstallOutOfRoom, FailsWithTheCauseAndLeavesNothingBehind) {
    testing::TempDir scratch;
    Installation inst(scratch.path(), 4u << 20);  // three 4 MB files in each bundle
    const std::string no_room = "No space left on device (os error 28)";

    // The bundle's file system full: the new bundle cannot be unpacked beside it.
    {
        const fs::path seed = scratch.path() / "apps-seed";
        fs::copy(inst.apps, seed, fs::copy_options::recursive);
        auto run = run_on_small_disk(inst.apps, seed, "20m", inst.argv(), inst.options());
        if (!run) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(run->status, 1);
        EXPECT_TRUE(run->err.starts_with("error: the update couldn't be unpacked: ")) << run->err;
        EXPECT_NE(run->err.find(no_room), std::string::npos) << run->err;
        EXPECT_FALSE(holds(run->left, ".Veltrane.app.update")) << "what the failed try unpacked stays";
        EXPECT_TRUE(holds(run->left, "Veltrane.app/Contents/Resources/old-2.bin"));
        EXPECT_TRUE(fs::exists(inst.archive));
    }
    // HOME full: the running version cannot be kept as the previous one, so nothing is swapped.
    {
        inst.reset();
        const fs::path home = inst.box.home();
        const fs::path seed = scratch.path() / "home-seed";
        fs::copy(home, seed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto run = run_on_small_disk(home, seed, std::to_string(fs::file_size(inst.archive) / 1024 + 6 * 1024) + "k",
                                     inst.argv(), inst.options());
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 1);
        const auto prev = fs::relative(
            [&] {
                testing::ScopedEnv env("HOME", home.string());
                return previous_app_path();
            }(),
            home);
        EXPECT_TRUE(run->err.starts_with("error: couldn't move " + inst.app.string() + " to ")) << run->err;
        EXPECT_NE(run->err.find(no_room), std::string::npos) << run->err;
        EXPECT_EQ(listing(inst.app), inst.old_list);
        EXPECT_FALSE(holds(run->left, prev.string())) << "a cut copy of the running version stays";
        EXPECT_FALSE(fs::exists(inst.apps / ".Veltrane.app.update"));
        EXPECT_TRUE(holds(run->left, fs::relative(inst.archive, home).string()));
    }
}

}  // namespace
}  // namespace veltrane
