/*
 * Builds what the updater tests feed in: JSON release bodies, signed notes, zip archives, unpacked
 * bundles and scripted HTTP replies. The text helpers chain, since a string from release_body can
 * go to signed_note, which signs exactly those bytes. bundle_zip and make_bundle share one plist
 * builder, so a packed and an unpacked bundle of the same version agree. ScriptedServer answers
 * from its server's threads while the test goes on; the reply table, the request log and the
 * shutdown flag sit behind one mutex.
 */
#include "update/update_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "update/update_crypto.h"

namespace veltrane::testing {

std::string sign_with_test_key(std::string_view message) {
    fs::path pem = fs::path(VELTRANE_SOURCE_DIR) / "tests" / "fixtures" / "update_test_key.pem";
    FILE* f = std::fopen(pem.c_str(), "r");
    if (!f) throw std::runtime_error("missing test key");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) throw std::runtime_error("unreadable test key");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes long. `len` goes in as the buffer's capacity and comes back
    // as the length written.
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 does its own hashing, so the digest argument stays null, and OpenSSL signs with it
    // only in the one-shot call, not through updates.
    bool ok = EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Both objects are freed before `ok` is checked, so the throw below leaks neither.
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("signing failed");
    // 64 bytes become 88 Base64 characters plus a terminating NUL, which fits in 128. The returned
    // count leaves the NUL out.
    unsigned char b64[128];
    int n = EVP_EncodeBlock(b64, sig, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string signed_note(const std::string& body, const std::string& sig_suffix) {
    // The signature covers `body` before JSON escaping, so it matches the string a parser gives
    // back. A non-empty suffix changes the signature text and leaves the body as it was.
    nlohmann::json j{{"body", body}, {"sig", sign_with_test_key(body) + sig_suffix}};
    return j.dump();
}

std::string release_body(const std::string& version, const std::string& url, const std::string& sha256,
                         std::uint64_t size) {
    // Starting from an explicit object makes an empty list serialise as {} and not as null.
    nlohmann::json files = nlohmann::json::object();
    if (!url.empty()) files["mac-app"] = {{"url", url}, {"sha256", sha256}, {"size", size}};
    return nlohmann::json{{"version", version}, {"files", files}, {"notes", "Fixes."}}.dump();
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 s;
    s.update(bytes);
    return s.hex_digest();
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // The callback appends each block to `out` and returns the full count, which tells libarchive
    // that nothing is left to write.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
            case ZipEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size has to be set before the header is written; libarchive accepts no more
                // data than it announces.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ZipEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ZipEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
        }
        archive_entry_set_perm(entry, e.kind == ZipEntry::Kind::Dir ? 0755 : e.mode);
        archive_write_header(a, entry);
        // A link's target already went out with its entry, so file entries alone have data to
        // write.
        if (e.kind == ZipEntry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory. `out` is no complete archive before this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

static std::string info_plist(const std::string& version) {
    return "<plist><dict>\n  <key>CFBundleShortVersionString</key>\n  <string>" + version +
           "</string>\n</dict></plist>\n";
}

std::string bundle_zip(const std::string& version, const std::string& marker) {
    using K = ZipEntry::Kind;
    // Contents/MacOS has no entry of its own, so whoever unpacks this must create that folder for
    // the executable.
    return make_zip({{"Veltrane.app/", "", K::Dir},
                     {"Veltrane.app/Contents/", "", K::Dir},
                     {"Veltrane.app/Contents/Info.plist", info_plist(version)},
                     {"Veltrane.app/Contents/MacOS/veltrane", marker, K::File, 0755}});
}

fs::path make_bundle(const fs::path& parent, const std::string& version, const std::string& marker) {
    fs::path app = parent / "Veltrane.app";
    put_file(app / "Contents" / "Info.plist", info_plist(version));
    put_file(app / "Contents" / "MacOS" / "veltrane", marker);
    return app;
}

ScriptedServer::ScriptedServer(bool tls) : server_(tls) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // A unique_lock, because the Hang case has to give the mutex up while it waits.
        std::unique_lock lock(mutex_);
        // Recorded before the lookup, so requests that end in 404 count as hits too.
        seen_.push_back({req.method, req.path, req.body, req.headers});
        auto it = replies_.find(req.path);
        if (it == replies_.end()) {
            res.status = 404;
            return;
        }
        // A copy, since set() may replace the table's entry while Hang waits with the mutex
        // released.
        Reply r = it->second;
        if (!r.redirect_to.empty()) {
            res.set_redirect(server_.url() + r.redirect_to);
            return;
        }
        res.status = r.status;
        switch (r.mode) {
            case Mode::Normal: res.set_content(r.body, r.content_type.c_str()); break;
            case Mode::Hang:
                // Ends at shutdown or after ten seconds, whichever is first; then the body is sent
                // after all.
                released_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
                res.set_content(r.body, r.content_type.c_str());
                break;
            case Mode::CutMidBody: {
                // The full size is announced but half is sent: 5 bytes of 10. The provider runs
                // after this handler returns, so it owns its copy of the half.
                std::string half = r.body.substr(0, r.body.size() / 2);
                res.set_content_provider(r.body.size(), r.content_type.c_str(),
                                         [half](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) sink.write(half.data(), half.size());
                                             return false;  // drops the connection
                                         });
                break;
            }
            case Mode::Endless:
                res.set_chunked_content_provider(r.content_type.c_str(), [](size_t offset, httplib::DataSink& sink) {
                    static const std::string chunk(64 * 1024, ' ');
                    // Ends the stream once the offset has passed 256 MiB, so a client that never
                    // gives up still comes to an end.
                    if (offset > (256u << 20)) return false;
                    return sink.write(chunk.data(), chunk.size());
                });
                break;
        }
    };
    server_.server().Get(".*", handler);
    server_.start();
}

ScriptedServer::~ScriptedServer() {
    {
        // Set under the mutex, so a handler between its check and its sleep cannot miss the
        // wake-up. Waking comes before stop(), or a hanging reply could hold its thread for the
        // rest of its ten seconds.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    released_.notify_all();
    server_.stop();
}

void ScriptedServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::size_t ScriptedServer::hits(const std::string& path) const {
    std::size_t n = 0;
    // requests() takes the lock and returns a copy. Locking here as well would deadlock, as the
    // mutex is not recursive.
    for (auto& r : requests())
        if (r.path == path) ++n;
    return n;
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

}  // namespace veltrane::testing
