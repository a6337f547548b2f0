#pragma once
// Test support for the updater: a temporary HOME, notes signed with the test key, zip archives
// written with libarchive, and a loopback server whose replies each test scripts.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixture/files.h"
#include "fixture/fixture_server.h"
#include "update/update_note.h"

namespace veltrane::testing {

namespace fs = std::filesystem;

// An Ed25519 signature of `message` by the test key, in standard Base64.
std::string sign_with_test_key(std::string_view message);
// A note envelope {"body": body, "sig": signature of body}.
std::string signed_note(const std::string& body, const std::string& sig_suffix = "");
// A release body offering `version` with a "mac-app" file (or none when `url` is empty).
std::string release_body(const std::string& version, const std::string& url = "", const std::string& sha256 = "",
                         std::uint64_t size = 0);
std::string sha256_hex(std::string_view bytes);

struct ZipEntry {
    enum class Kind { File, Dir, Symlink };
    std::string name;
    std::string content;  // file content, or the link's target
    Kind kind = Kind::File;
    int mode = 0644;
};
// Writes a zip archive and returns its bytes.
std::string make_zip(const std::vector<ZipEntry>& entries);
// A zip holding Veltrane.app with an executable and an Info.plist naming `version`.
std::string bundle_zip(const std::string& version, const std::string& marker);


// A fake installed bundle tree: DIR/Veltrane.app/Contents/{MacOS/veltrane, Info.plist}.
fs::path make_bundle(const fs::path& parent, const std::string& version, const std::string& marker);

// HOME points at a fresh temporary folder for the object's lifetime.
class TempHome {
public:
    TempHome() : env_("HOME", dir_.path().string()) {}
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// A loopback server whose replies are set per path while it runs.
class ScriptedServer {
public:
    enum class Mode { Normal, Hang, CutMidBody, Endless };
    struct Reply {
        Reply() = default;
        Reply(int status, std::string body, std::string content_type = "application/octet-stream",
              Mode mode = Mode::Normal)
            : status(status), body(std::move(body)), content_type(std::move(content_type)), mode(mode) {}
        static Reply redirect(std::string path) {
            Reply r;
            r.redirect_to = std::move(path);
            return r;
        }
        int status = 200;
        std::string body;
        std::string content_type = "application/octet-stream";
        Mode mode = Mode::Normal;
        std::string redirect_to;  // a path on this server
    };

    explicit ScriptedServer(bool tls = false);
    ~ScriptedServer();

    void set(const std::string& path, Reply reply);
    std::string url(const std::string& path) const { return server_.url() + path; }
    std::size_t hits(const std::string& path) const;
    // Requests as they arrived (recorded before the reply is sent).
    std::vector<RecordedRequest> requests() const;
    FixtureServer& fixture() { return server_; }

private:
    FixtureServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::map<std::string, Reply> replies_;
    std::vector<RecordedRequest> seen_;
};

}  // namespace veltrane::testing
