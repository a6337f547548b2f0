/*
 * Checks the update download end to end against a scripted local server: how an archive's file
 * name is taken from its URL, what a successful download leaves on disk and in the saved state,
 * and that a failed one is never offered as ready. The fixture builds one archive, describes it as
 * a release with its digest and size, and passes that to the real download code. Tests first
 * script the server or put files in the updates folder, then download, then compare the folder,
 * the saved state and the ready update. A test can thus make the published figures and the served
 * bytes disagree on either side.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/text.h"
#include "update/update_install.h"
#include "update/update_support.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

TEST(ArchiveName, KeepsOnlySafeCharacters) {
    // The name is what follows the last slash, less the characters that aren't allowed. In the
    // second case the space, both bytes of the accented letter, "?" and "=" go, which leaves
    // "Veltrane1.zipx1". Percent escapes aren't decoded, so "%2E%2E" only loses its percent signs.
    // An empty name, "." and ".." become "update", and so do "state.json" and "unpacked", which
    // the updater uses itself in the same folder.
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/d/Veltrane-0.2.0.zip", "Veltrane-0.2.0.zip"},
        {"https://h/d/Vel trane\xC3\xA9 1.zip?x=1", "Veltrane1.zipx1"},
        {"no-slash.zip", "no-slash.zip"},
        {"https://h/d/", "update"},
        {"https://h/d/..", "update"},
        {"https://h/d/.", "update"},
        {"https://h/d/%2E%2E", "2E2E"},
        {"https://h/d/state.json", "update"},
        {"https://h/d/unpacked", "update"},
        {"https://h/d/...", "..."},
    };
    for (auto& c : cases) EXPECT_EQ(archive_file_name(c.url), c.name) << c.url;
}

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : archive(bundle_zip("0.2.0", "new build")) {}

    // An empty `sha` or a zero `size` stands for the archive's true value, so by default the
    // release matches the archive. A case overrides just the figure it wants wrong.
    Release release_for(const std::string& path, std::string sha = "", std::uint64_t size = 0) {
        Release r;
        r.version = "0.2.0";
        r.files["mac-app"] = {server.url(path), sha.empty() ? sha256_hex(archive) : sha,
                              size ? size : archive.size()};
        return r;
    }
    Result<fs::path> download(const Release& r, std::chrono::milliseconds timeout = 5s) {
        UpdateSystem sys;
        sys.download_timeout = timeout;
        return download_update(r, sys);
    }
    // Nothing of a failed download may stay behind or be recorded as ready.
    void expect_nothing_kept(const std::string& what) {
        // The directory iterator throws when the folder doesn't exist, so callers put a file there
        // first.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(updates_dir())) names.push_back(e.path().filename().string());
        for (auto& n : names) EXPECT_TRUE(n == "state.json" || n == "keep.txt") << what << ": left " << n;
        EXPECT_EQ(load_update_state().ready_version, "") << what;
        EXPECT_FALSE(ready_update()) << what;
    }

    // Members are built in this order and destroyed in reverse, so the temporary home outlives the
    // server.
    TempHome home;
    ScriptedServer server;
    std::string archive;
};

TEST_F(DownloadTest, StoresVerifiedArchiveClearsFolderAndRecordsIt) {
    server.set("/dl/Veltrane-0.2.0.zip", {200, archive});
    fs::path dir = updates_dir();
    put_file(dir / "old.zip", "old");
    put_file(dir / "unpacked" / "junk", "x");
    put_file(previous_app_path() / "Contents" / "Info.plist", "kept");
    save_update_state(State{"", "", "0.1.5", 42});

    auto got = download(release_for("/dl/Veltrane-0.2.0.zip"));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, fs::absolute(dir / "Veltrane-0.2.0.zip"));
    EXPECT_EQ(file_text(*got), archive);
    // The partial file takes the archive's name with only the last extension replaced, so the dots
    // in the version stay.
    EXPECT_FALSE(fs::exists(dir / "Veltrane-0.2.0.part"));
    EXPECT_FALSE(fs::exists(dir / "old.zip"));
    EXPECT_FALSE(fs::exists(dir / "unpacked"));
    EXPECT_EQ(file_text(previous_app_path() / "Contents" / "Info.plist"), "kept");
    // The version and path are new, while "0.1.5" and 42 must come through from the state saved
    // above.
    EXPECT_EQ(load_update_state(), (State{"0.2.0", got->string(), "0.1.5", 42}));
    auto ready = ready_update();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->first, "0.2.0");
    EXPECT_EQ(ready->second, *got);
}

TEST_F(DownloadTest, ReusesArchiveWithPublishedDigestWithoutFetching) {
    fs::path dir = updates_dir();
    put_file(dir / "a.zip", archive);
    put_file(dir / "a.part", "stale partial");
    auto r = release_for("/a.zip");
    // A digest published in upper case must still match the file on disk, or the archive would be
    // fetched again.
    r.files["mac-app"].sha256 = ascii_upper(r.files["mac-app"].sha256);
    auto got = download(r);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(server.hits("/a.zip"), 0u);
    EXPECT_FALSE(fs::exists(dir / "a.part"));
    EXPECT_EQ(load_update_state().ready_version, "0.2.0");

    // The right name with other bytes of the same size: fetched again, never made ready.
    put_file(dir / "b.zip", std::string(archive.size(), 'x'));
    server.set("/b.zip", {200, archive});
    got = download(release_for("/b.zip"));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(server.hits("/b.zip"), 1u);
    EXPECT_EQ(file_text(*got), archive);
}

TEST_F(DownloadTest, FollowsRedirectedArchive) {
    server.set("/latest.zip", ScriptedServer::Reply::redirect("/real/v2.zip"));
    server.set("/real/v2.zip", {200, archive});
    auto got = download(release_for("/latest.zip"));
    ASSERT_TRUE(got) << got.error().full();
    // The stored name comes from the URL in the release, not from the redirect's target.
    EXPECT_EQ(got->filename(), "latest.zip");
    EXPECT_EQ(file_text(*got), archive);
}

TEST_F(DownloadTest, RejectedDownloadsLeaveNothingBehind) {
    const std::string mismatch = "the download didn't match what Veltrane published, so it was thrown away";
    std::string wrong = archive;
    // Flips one bit and keeps the length, so only the digest can tell these bytes from the
    // archive.
    wrong[wrong.size() / 2] ^= 1;
    using M = ScriptedServer::Mode;
    struct Case {
        const char* what;
        ScriptedServer::Reply reply;
        std::uint64_t size;  // 0: the archive's own
        std::string error;
    } cases[] = {
        {"wrong digest", {200, wrong}, 0, mismatch},
        {"short body", {200, archive.substr(0, 100)}, 0, mismatch},
        {"wrong size", {200, archive}, archive.size() + 1, mismatch},
        {"longer than published", {200, archive + "tail"}, 0, mismatch},
        {"endless body", {200, "", "application/octet-stream", M::Endless}, 0, mismatch},
        {"204", {204, ""}, 0, mismatch},
        {"200 error page", {200, "<html>error</html>", "text/html"}, 0, mismatch},
        {"500 page", {500, "<html>oops</html>", "text/html"}, 0,
         "the download server answered 500 Internal Server Error"},
        {"404", {404, "missing"}, 0, "the download server answered 404 Not Found"},
    };
    put_file(updates_dir() / "keep.txt", "x");
    for (auto& c : cases) {
        server.set("/v.zip", c.reply);
        auto got = download(release_for("/v.zip", "", c.size));
        // Ends the whole test, later cases included, because the error may only be read from a
        // failed result.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().full(), c.error) << c.what;
        expect_nothing_kept(c.what);
    }
}

TEST_F(DownloadTest, BrokenTransfersFailWithoutInstallingAnything) {
    using M = ScriptedServer::Mode;
    server.set("/cut.zip", {200, archive, "application/zip", M::CutMidBody});
    auto cut = download(release_for("/cut.zip"));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message().starts_with("couldn't download the update")) << cut.error().full();
    EXPECT_FALSE(fs::exists(updates_dir() / "cut.zip"));
    EXPECT_FALSE(ready_update());

    server.set("/hang.zip", {200, archive, "application/zip", M::Hang});
    auto start = std::chrono::steady_clock::now();
    auto hang = download(release_for("/hang.zip"), 300ms);
    // The bound is well above the 300 ms limit but below the helper's 5 s default, so ignoring the
    // given timeout would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_FALSE(hang);
    EXPECT_FALSE(fs::exists(updates_dir() / "hang.zip"));
    EXPECT_FALSE(ready_update());
}

TEST_F(DownloadTest, ReleaseWithoutMacAppHasNothingToFetch) {
    Release r;
    r.version = "0.2.0";
    auto got = download(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full(), "this update has nothing for this system");
}

TEST_F(DownloadTest, ReadyUpdateNeedsNewerVersionAndExistingArchive) {
    fs::path zip = updates_dir() / "x.zip";
    // One byte that is no real archive is enough: readiness depends on the recorded version and on
    // the file existing, not on its contents.
    put_file(zip, "z");
    struct Case {
        std::string version;
        std::string path;
        bool ready;
    } cases[] = {
        {"0.2.0", zip.string(), true},
        {"0.1.7", zip.string(), false},
        {"", zip.string(), false},
        {"0.2.0", (updates_dir() / "gone.zip").string(), false},
        {"0.2.0", "", false},
    };
    for (auto& c : cases) {
        save_update_state(State{c.version, c.path, "", 0});
        EXPECT_EQ(ready_update().has_value(), c.ready) << c.version << " " << c.path;
    }
}

}  // namespace
