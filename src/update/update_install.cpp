#include "update/update_install.h"

#include "update/update_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/version.h"
#include "service/connection.h"
#include "update/unpack.h"
#include "update/update_crypto.h"

namespace veltrane {

namespace {

constexpr std::string_view MISMATCH = "the download didn't match what Veltrane published, so it was thrown away";
constexpr std::string_view NOT_IN_BUNDLE = "Veltrane isn't running from Veltrane.app";
constexpr std::string_view PROGRAM_NAME = "veltrane";

Status do_move(const UpdateSystem& sys, const fs::path& from, const fs::path& to) {
    return sys.move ? sys.move(from, to) : move_path(from, to);
}

void do_relaunch(const UpdateSystem& sys, const fs::path& app, bool reopen) {
    if (sys.relaunch) sys.relaunch(app, reopen);
    else relaunch_app(app, reopen);
}

Error fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
    return Error(fmt::format("{} {}", what, p.string())).caused_by(os_error_text(ec.value()));
}

// Creates a folder with its parents (0777 before the file-creation mask).
Status make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fs_error("couldn't create", dir, ec));
    return {};
}

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Streams a download into the partial file: buffered 64 KiB writes, a running SHA-256 and a byte
// count. The file is created when the first bytes arrive (or at the end for an empty body).
class PartialFile {
public:
    PartialFile(fs::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) { buf_.reserve(kBuf); }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The sink: false stops the transfer (write failure, or more bytes than published).
    bool add(std::string_view chunk) {
        count_ += chunk.size();
        if (count_ > limit_) {
            too_long_ = true;
            return false;
        }
        sha_.update(chunk);
        while (!chunk.empty()) {
            std::size_t take = std::min(chunk.size(), kBuf - buf_.size());
            buf_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (buf_.size() == kBuf && !flush()) return false;
        }
        return true;
    }

    // Flushes and closes; the file then exists even for an empty body.
    Status finish() {
        if (!error_ && flush() && fd_ >= 0) {
            if (::close(fd_) != 0) error_ = fs_error("couldn't write", path_, {errno, std::generic_category()});
            fd_ = -1;
        }
        if (error_) return fail(*error_);
        return {};
    }

    bool too_long() const { return too_long_; }
    const std::optional<Error>& error() const { return error_; }
    std::uint64_t count() const { return count_; }
    std::string hex_digest() { return sha_.hex_digest(); }

private:
    static constexpr std::size_t kBuf = 64 * 1024;

    bool open() {
        if (fd_ >= 0) return true;
        // Whatever an earlier run (or someone else) left at the name goes first: the download is
        // written into a file of its own, never through a link into another one.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            error_ = fs_error("couldn't create", path_, {errno, std::generic_category()});
            return false;
        }
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error_ = fs_error("couldn't create", path_, {errno, std::generic_category()});
            return false;
        }
        return true;
    }

    bool flush() {
        if (!open()) return false;
        if (auto written = write_all_fd(fd_, buf_); !written) {
            error_ = Error(fmt::format("couldn't write {}", path_.string())).caused_by(written.error().message());
            return false;
        }
        buf_.clear();
        return true;
    }

    fs::path path_;
    std::uint64_t limit_;
    int fd_ = -1;
    bool too_long_ = false;
    std::uint64_t count_ = 0;
    std::string buf_;
    Sha256 sha_;
    std::optional<Error> error_;
};

// Removes every entry of the updater folder but `keep` and "state.json"; failures are ignored.
void clear_updates_dir(const fs::path& dir, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    std::vector<fs::path> doomed;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename() == keep.filename() || p.filename() == "state.json") continue;
        doomed.push_back(p);
    }
    for (auto& p : doomed) remove_tree(p);
}

fs::path partial_path_of(const fs::path& target) {
    fs::path part = target;
    part.replace_extension("part");
    return part;
}

}  // namespace

std::string archive_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string name;
    for (char c : last) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (keep) name.push_back(c);
    }
    // An empty name, "." or ".." would be the updater folder or its parent; the updater's own
    // entries must not be overwritten by an archive either.
    if (name.empty() || name == "." || name == ".." || name == "state.json" || name == "unpacked" ||
        name == "going-back.app")
        return "update";
    return name;
}

Result<fs::path> download_update(const Release& release, const UpdateSystem& system) {
    UpdatesLock lock;  // one download into the updater's folder at a time, across processes
    auto it = release.files.find(std::string(MAC_APP_KEY));
    if (it == release.files.end()) return fail("this update has nothing for this system");
    const FileInfo& file = it->second;

    fs::path dir = fs::absolute(updates_dir());
    if (auto ok = make_dirs(dir); !ok) return std::unexpected(ok.error());
    fs::path target = dir / archive_file_name(file.url);

    std::error_code ec;
    bool reuse = false;
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto have = sha256_file_hex(target);
        reuse = have && iequals_ascii(*have, file.sha256);
    }

    if (!reuse) {
        fs::path part = partial_path_of(target);
        HttpRequest req = update_http_client(system.download_timeout);
        req.url = file.url;
        req.max_body_bytes = UINT64_MAX;  // the sink enforces the published size
        PartialFile out(part, file.size);
        req.sink = [&out](std::string_view chunk) { return out.add(chunk); };
        auto reply = http_send(req);
        long status = reply ? reply->status : reply.error().status;

        auto thrown_away = [&](Error e) {
            fs::remove(part, ec);
            return fail(std::move(e));
        };
        if (status >= 400 && status <= 599)
            return thrown_away(Error(fmt::format("the download server answered {}",
                                                 status_text(static_cast<std::uint16_t>(status)))));
        if (!reply) {
            if (out.too_long()) return thrown_away(Error(std::string(MISMATCH)));
            if (out.error()) return fail(*out.error());
            return fail(Error("couldn't download the update").caused_by(reply.error().detail));
        }
        if (auto ok = out.finish(); !ok) return std::unexpected(ok.error());
        std::string digest = out.hex_digest();
        if (out.count() != file.size || !iequals_ascii(digest, file.sha256))  // equal lengths included
            return thrown_away(Error(std::string(MISMATCH)));
        fs::rename(part, target, ec);
        if (ec) return fail(fs_error("couldn't store", target, ec));
    }

    clear_updates_dir(dir, target);
    State state = load_update_state();
    state.ready_version = release.version;
    state.ready_path = target.string();
    // `ready_update` (the command line's install, the next start's offer) knows the archive only
    // from this record.
    if (auto saved = save_update_state(state); !saved)
        return fail(saved.error().context("couldn't record the downloaded update"));
    return target;
}

std::optional<std::pair<std::string, fs::path>> ready_update() {
    State st = load_update_state();
    if (!is_newer_version(st.ready_version) || st.ready_path.empty()) return std::nullopt;
    std::error_code ec;
    fs::path p = st.ready_path;
    if (!fs::exists(fs::symlink_status(p, ec))) return std::nullopt;
    return std::pair{st.ready_version, p};
}

std::optional<fs::path> running_executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<fs::path> app_bundle_of(const fs::path& exe) {
    for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
        fs::path name = p.filename();
        if (name != "." && name != ".." && name.extension() == ".app") return p;
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

std::optional<fs::path> current_app_bundle(const UpdateSystem& system) {
    auto exe = system.executable_path ? system.executable_path() : running_executable_path();
    if (!exe) return std::nullopt;
    return app_bundle_of(*exe);
}

Status move_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    auto mv = run_capture({"mv", "--", from.string(), to.string()});
    if (mv && mv->status == 0) return {};
    return failf("couldn't move {} to {}", from.string(), to.string());
}

Status install_update(const fs::path& archive, bool reopen, const UpdateSystem& system) {
    UpdatesLock lock(UPDATES_BUSY_WAIT);
    if (!lock.held()) return fail(std::string(UPDATES_BUSY));
    auto app = current_app_bundle(system);
    if (!app) return fail(std::string(NOT_IN_BUNDLE));
    fs::path dir = updates_dir();
    fs::path unpacked = dir / "unpacked";
    remove_tree(unpacked);
    if (auto ok = make_dirs(unpacked); !ok) return std::unexpected(ok.error());

    fs::path fresh = unpacked / "Veltrane.app";
    std::error_code ec;
    auto unpacked_ok = unpack_archive(archive, unpacked);
    if (!unpacked_ok || !fs::is_directory(fs::symlink_status(fresh, ec))) {
        remove_tree(unpacked);
        return fail("the update couldn't be unpacked");
    }

    fs::path prev = previous_app_path();
    remove_tree(prev);
    if (auto ok = make_dirs(prev.parent_path()); !ok) return std::unexpected(ok.error());
    if (auto ok = do_move(system, *app, prev); !ok) return std::unexpected(ok.error());
    if (auto ok = do_move(system, fresh, *app); !ok) {
        (void)do_move(system, prev, *app);
        return std::unexpected(ok.error());
    }
    remove_tree(unpacked);
    do_relaunch(system, *app, reopen);
    return {};
}

Status go_back_to_previous(const UpdateSystem& system) {
    UpdatesLock lock(UPDATES_BUSY_WAIT);
    if (!lock.held()) return fail(std::string(UPDATES_BUSY));
    const State before = load_update_state();
    State st = before;
    st.skip = std::string(APP_VERSION);
    st.ready_version.clear();
    st.ready_path.clear();
    (void)save_update_state(st);  // going back goes on; the next check offers this version again
    // A going back that fails before the previous version is in place leaves the state as it was.
    auto failed = [&](Error e) {
        (void)save_update_state(before);
        return std::unexpected(std::move(e));
    };

    auto app = current_app_bundle(system);
    if (!app) return failed(Error(std::string(NOT_IN_BUNDLE)));
    fs::path dir = updates_dir();
    fs::path going = dir / "going-back.app";
    remove_tree(going);
    if (auto ok = make_dirs(dir); !ok) return failed(ok.error());
    fs::path prev = previous_app_path();
    if (auto ok = do_move(system, *app, going); !ok) return failed(ok.error());
    if (auto ok = do_move(system, prev, *app); !ok) {
        (void)do_move(system, going, *app);
        return failed(ok.error());
    }
    if (auto ok = do_move(system, going, prev); !ok) return std::unexpected(ok.error());
    do_relaunch(system, *app, true);
    return {};
}

std::optional<std::string> previous_app_version() {
    auto text = read_file_capped(previous_app_path() / "Contents" / "Info.plist", std::uint64_t(1) << 20);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view s = *text;
    constexpr std::string_view key = "<key>CFBundleShortVersionString</key>";
    auto k = s.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    s.remove_prefix(k + key.size());
    auto open = s.find("<string>");
    if (open == std::string_view::npos) return std::nullopt;
    s.remove_prefix(open + 8);
    auto close = s.find("</string>");
    if (close == std::string_view::npos) return std::nullopt;
    std::string version(trim_ws(s.substr(0, close)));
    if (version == APP_VERSION) return std::nullopt;
    return version;
}

std::vector<pid_t> own_processes_named(std::string_view name) {
    std::vector<pid_t> out;
    const uid_t me = getuid();
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        fs::path base = fs::path("/proc") / d->d_name;
        const auto comm = read_file_capped(base / "comm", 4096);
        if (!comm) continue;
        const std::string_view cname = std::string_view(*comm).substr(0, comm->find('\n'));
        if (cname != name) continue;
        // The real user id is the first number of the "Uid:" line.
        const auto status = read_file_capped(base / "status", 1 << 20);
        if (!status) continue;
        for (std::string_view rest = *status; !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string line(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.starts_with("Uid:")) continue;
            if (std::strtoul(line.c_str() + 4, nullptr, 10) == me) out.push_back(static_cast<pid_t>(pid));
            break;
        }
    }
    closedir(proc);
    return out;
}

std::vector<std::string> relaunch_command(const fs::path& app, bool reopen, const std::vector<pid_t>& pids) {
    std::string script = "sleep 1; [ $# -gt 0 ] && kill \"$@\"";
    if (reopen) script += fmt::format("; sleep 1; exec \"$0/Contents/MacOS/{}\"", PROGRAM_NAME);
    std::vector<std::string> argv{"sh", "-c", script, app.string()};
    for (pid_t p : pids) argv.push_back(std::to_string(p));
    return argv;
}

void relaunch_app(const fs::path& app, bool reopen) {
    SpawnOptions opt;
    opt.in = opt.out = opt.err = Stdio::Null;
    opt.new_session = true;
    (void)spawn_detached(relaunch_command(app, reopen, own_processes_named(PROGRAM_NAME)), opt);
}

}  // namespace veltrane
