#include "update/update_install.h"

#include "update/update_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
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

namespace {

// The terminating signals (Ctrl+C, a closed terminal, kill) wait while held, and arrive when the
// holder goes: the few renames of a swap are never cut in half by them.
class TerminationHeld {
public:
    TerminationHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

private:
    sigset_t old_;
};

Error os_cause(Error e, int err) { return std::move(e).caused_by(os_error_text(err)); }

Error move_error(const fs::path& from, const fs::path& to) {
    return Error(fmt::format("couldn't move {} to {}", from.string(), to.string()));
}

// Swaps the two folders in one step (both must exist); where the file system cannot exchange,
// two renames while the terminating signals are held. 0 or the errno.
int exchange_folders(const fs::path& a, const fs::path& b) {
    TerminationHeld held;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    const fs::path aside = fs::path(b.native() + ".aside");
    remove_tree(aside);
    if (::rename(b.c_str(), aside.c_str()) != 0) return errno;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        const int e = errno;
        (void)::rename(aside.c_str(), b.c_str());
        return e;
    }
    if (::rename(aside.c_str(), a.c_str()) != 0) return errno;
    return 0;
}

bool same_file_system(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Copies one regular file's bytes and permissions: 0 or the errno (a full disk's ENOSPC).
int copy_regular_file(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int e = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        if (n <= 0) break;
        if ((e = write_all_errno(out, std::string_view(buf.data(), std::size_t(n)))) != 0) break;
    }
    if (e == 0 && ::fchmod(out, mode & 07777) != 0) e = errno;
    if (::close(out) != 0 && e == 0) e = errno;
    ::close(in);
    return e;
}

int copy_tree_errno(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec) return ec.value();
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode)) return copy_regular_file(from, to, st.st_mode);
    if (!S_ISDIR(st.st_mode)) return 0;  // nothing else belongs in a bundle
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (const int e = copy_tree_errno(it->path(), to / it->path().filename())) return e;
    if (ec) return ec.value();
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
}

// Copies a bundle (folders, files, links, permissions) into `to`, which must not exist; a copy
// that fails is removed again.
Status copy_bundle(const fs::path& from, const fs::path& to) {
    if (const int e = copy_tree_errno(from, to)) {
        remove_tree(to);
        return fail(os_error_text(e));
    }
    return {};
}

// The folder beside the running bundle (so on its file system) where a new bundle is built, and
// the one beside the kept previous version where a copy of the running one is made.
fs::path staging_beside(const fs::path& bundle) {
    return bundle.parent_path() / ("." + bundle.filename().string() + ".update");
}

// Puts the bundle built at `fresh` (beside the running one) in the running bundle's place and
// keeps the running one at `keep`, which must not exist: at every moment the place holds one whole
// bundle. Where `keep` lies on another file system, the running bundle is copied there first (a
// failure then changes nothing); the swap itself is one exchange of names.
Status swap_in(const fs::path& fresh, const fs::path& app, const fs::path& keep) {
    const bool same_fs = same_file_system(app, keep.parent_path());
    const fs::path incoming = fs::path(keep.native() + ".incoming");
    if (!same_fs) {
        remove_tree(incoming);
        if (auto copied = copy_bundle(app, incoming); !copied)
            return fail(move_error(app, keep).caused_by(copied.error().message()));
    }
    TerminationHeld held;  // the swap and the keeping finish together (or roll back)
    if (const int e = exchange_folders(fresh, app)) {
        remove_tree(incoming);
        return fail(os_cause(move_error(fresh, app), e));
    }
    // `fresh` now holds the version that was running.
    const fs::path& old = same_fs ? fresh : incoming;
    if (::rename(old.c_str(), keep.c_str()) != 0) {
        const int e = errno;
        (void)exchange_folders(fresh, app);  // back as it was
        remove_tree(incoming);
        return fail(os_cause(move_error(app, keep), e));
    }
    return {};
}

}  // namespace

Status install_update(const fs::path& archive, bool reopen, const UpdateSystem& system) {
    UpdatesLock lock(UPDATES_BUSY_WAIT);
    if (!lock.held()) return fail(std::string(UPDATES_BUSY));
    auto app = current_app_bundle(system);
    if (!app) return fail(std::string(NOT_IN_BUNDLE));

    // The new bundle is unpacked beside the running one, so that it moves in by renaming.
    const fs::path staging = staging_beside(*app);
    remove_tree(updates_dir() / "unpacked");  // left by an older version's install
    remove_tree(staging);                     // left by an install that was cut short
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) return fail(fs_error("couldn't create", staging, ec));
    // What a failed try unpacked never stays to fill the disk; the archive stays for another try.
    auto failed = [&](Error e) {
        remove_tree(staging);
        return fail(std::move(e));
    };
    const fs::path fresh = staging / "Veltrane.app";
    if (auto unpacked = unpack_archive(archive, staging); !unpacked)
        return failed(Error("the update couldn't be unpacked").caused_by(unpacked.error().full()));
    if (!fs::is_directory(fs::symlink_status(fresh, ec))) return failed(Error("the update couldn't be unpacked"));

    const fs::path prev = previous_app_path();
    remove_tree(prev);
    remove_tree(fs::path(prev.native() + ".incoming"));
    if (auto ok = make_dirs(prev.parent_path()); !ok) return failed(ok.error());
    if (auto swapped = swap_in(fresh, *app, prev); !swapped) return failed(swapped.error());
    remove_tree(staging);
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
    const fs::path prev = previous_app_path();
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(prev, ec))) return failed(move_error(prev, *app));
    remove_tree(updates_dir() / "going-back.app");  // left by an older version's going back

    if (same_file_system(*app, prev.parent_path())) {
        // The two bundles trade places in one step.
        if (const int e = exchange_folders(prev, *app)) return failed(os_cause(move_error(prev, *app), e));
    } else {
        // The previous version is copied beside the running bundle first; the copy of the running
        // one then takes the previous version's place.
        const fs::path staging = staging_beside(*app);
        remove_tree(staging);
        fs::create_directory(staging, ec);
        if (ec) return failed(fs_error("couldn't create", staging, ec));
        const fs::path fresh = staging / "Veltrane.app";
        if (auto copied = copy_bundle(prev, fresh); !copied) {
            remove_tree(staging);
            return failed(move_error(prev, *app).caused_by(copied.error().message()));
        }
        const fs::path incoming = fs::path(prev.native() + ".incoming");
        const fs::path kept = fs::path(prev.native() + ".going-back");
        remove_tree(incoming);
        remove_tree(kept);
        if (auto copied = copy_bundle(*app, incoming); !copied) {
            remove_tree(staging);
            return failed(move_error(*app, prev).caused_by(copied.error().message()));
        }
        {
            TerminationHeld held;  // only renames from here on: they finish together or roll back
            // The previous version steps aside so the copy of the running one can take its name.
            auto undo = [&](Error e) {
                remove_tree(incoming);
                remove_tree(staging);
                return failed(std::move(e));
            };
            if (::rename(prev.c_str(), kept.c_str()) != 0) return undo(os_cause(move_error(prev, *app), errno));
            if (const int e = exchange_folders(fresh, *app)) {
                (void)::rename(kept.c_str(), prev.c_str());
                return undo(os_cause(move_error(prev, *app), e));
            }
            if (::rename(incoming.c_str(), prev.c_str()) != 0) {
                const int e = errno;
                (void)exchange_folders(fresh, *app);
                (void)::rename(kept.c_str(), prev.c_str());
                return undo(os_cause(move_error(*app, prev), e));
            }
        }
        remove_tree(kept);
        remove_tree(staging);
    }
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
