// The settings file: where it lives, reading it, and saving it whole through a temporary file.
#include "config/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "config/config_toml.h"

namespace veltrane {

namespace {

Error os_error(int err) { return Error(os_error_text(err)); }

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    return fs::path(p.native() + std::string(suffix));
}

// An open file descriptor, closed on destruction.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports a failure of the close itself.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

Error not_regular(const fs::path& path) { return Error(fmt::format("the settings file {} is not a regular file", path.native())); }

// Far above any settings file.
constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t(16) << 20;

// Reads a whole regular file. The open does not wait for a writer, so a named pipe in its place is
// refused like a device instead of holding the reader.
Result<std::string> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(not_regular(path));
    return read_fd_capped(fd.get(), kMaxSettingsBytes, "the settings file is too large");
}

// Writes a new file in place of whatever is at `path`: what an earlier run left there (a file, or a
// link planted by someone else) is removed first and the file is created exclusively, so the write
// never goes through a link.
Status write_file(const fs::path& path, std::string_view bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(os_error(errno));
    // A write that fails (a full disk) leaves no empty or cut file behind.
    auto failed = [&](Error e) {
        ::unlink(path.c_str());
        return fail(std::move(e));
    };
    if (::fchmod(fd.get(), 0600) != 0) return failed(os_error(errno));  // whatever the umask
    if (auto written = write_all_fd(fd.get(), bytes); !written) return failed(written.error());
    if (fd.close() != 0) return failed(os_error(errno));
    return {};
}

// The settings text of a file: the read error, or the TOML report of a document that cannot be read.
Result<Config> read_config_text(const std::string& text, const fs::path& path) {
    auto parsed = parse_config_text(text, path.native());
    if (!parsed) return fail(Error(fmt::format("couldn't read {}", path.native())).caused_by(parsed.error().message()));
    return parsed;
}

// Holds an exclusive lock on "<settings>.lock" while a save writes and renames.
class SaveLock {
public:
    static Result<SaveLock> take(const fs::path& settings) {
        const fs::path file = with_suffix(settings, ".lock");
        int fd = open_lock_file(file);
        if (fd < 0) return fail(os_error(errno));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int e = errno;
                ::close(fd);
                return fail(os_error(e));
            }
        }
        return SaveLock(fd);
    }
    SaveLock(SaveLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    SaveLock(const SaveLock&) = delete;
    ~SaveLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }

private:
    explicit SaveLock(int fd) : fd_(fd) {}
    int fd_;
};

// Before a save replaces a settings file that cannot be read, its bytes go to "<settings>.bad".
Status keep_unreadable(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    auto bytes = read_file(path);
    if (bytes && is_valid_utf8(*bytes) && parse_config_text(*bytes, path.native())) return {};
    const fs::path bad = with_suffix(path, ".bad");
    Status kept = bytes ? write_file(bad, *bytes) : fail(bytes.error());
    if (!kept)
        return fail(Error(fmt::format("couldn't keep a copy of the unreadable settings file as {}", bad.native()))
                        .caused_by(kept.error().message()));
    return {};
}

// The file a save replaces: the settings path, or the file that it links to (a settings file kept
// with the user's other dotfiles stays a link). A dangling link names the file to create.
Result<fs::path> save_target(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return target;
            return fail(os_error(errno));
        }
        if (S_ISREG(st.st_mode)) return target;
        if (!S_ISLNK(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? os_error(EISDIR) : not_regular(path));
        if (hops == 40) return fail(os_error(ELOOP));
        std::error_code ec;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) return fail(os_error(ec.value()));
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

enum class SaveMode { Replace, OnlyIfMissing };

// The settings path, checked to name a file, with its folder created.
Result<fs::path> prepare_settings_path() {
    fs::path path = config_path();
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return failf("the settings path \"{}\" does not name a file", path.native());
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(os_error(ec.value()));
    }
    return path;
}

// Writes and renames into place; the caller holds the save lock.
Status replace_locked(const fs::path& path, const std::string& text) {
    FileWriteScope scope;
    auto target = save_target(path);
    if (!target) return fail(target.error());
    if (auto kept = keep_unreadable(path); !kept) return kept;
    // The temporary file sits beside the file it replaces, so the rename stays on one file system.
    const fs::path tmp = config_temp_path(*target);
    if (auto written = write_file(tmp, text); !written) return written;
    if (config_rename(tmp.c_str(), target->c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(e));
    }
    return {};
}

Status save_config_file(const Config& config, SaveMode mode) {
    auto path = prepare_settings_path();
    if (!path) return fail(path.error());
    const std::string text = format_config(config);

    auto lock = SaveLock::take(*path);
    if (!lock) return fail(lock.error());
    struct stat st {};
    if (mode == SaveMode::OnlyIfMissing && ::stat(path->c_str(), &st) == 0) return {};  // another process made it
    return replace_locked(*path, text);
}

// The settings as the file holds them now, read like load_config but without creating the file.
Result<Config> read_settings_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) return failf("the settings file {} is not valid UTF-8 text", path.native());
    return read_config_text(*text, path);
}

}  // namespace

int (*config_rename)(const char* from, const char* to) = ::rename;

fs::path config_path() {
    if (const char* v = std::getenv("VELTRANE_CONFIG"); v && *v) return fs::path(v);
    return app_support_dir() / "config.toml";
}

fs::path config_temp_path(const fs::path& settings) {
    std::string name = settings.filename().native();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    name += ".toml.tmp";
    return settings.parent_path() / name;
}

Result<fs::path> ensure_config_file() {
    fs::path path = config_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    if (auto saved = save_config_file(Config{}, SaveMode::OnlyIfMissing); !saved) return fail(saved.error());
    return path;
}

Result<Config> load_config() {
    auto path = ensure_config_file();
    if (!path) return fail(path.error());
    return read_settings_file(*path);
}

Config config_or_default(const Result<Config>& loaded) { return loaded ? *loaded : Config{}; }

Status save_config(const Config& config) { return save_config_file(config, SaveMode::Replace); }

Result<Config> update_config(const std::function<void(Config&)>& change) {
    return update_config_over(Config{}, change);
}

Result<Config> update_config_over(const Config& fallback, const std::function<void(Config&)>& change,
                                  std::optional<Error>* unreadable) {
    auto path = prepare_settings_path();
    if (!path) return fail(path.error());
    auto lock = SaveLock::take(*path);
    if (!lock) return fail(lock.error());
    // A missing or unreadable file counts as the fallback; an unreadable one is kept as ".bad".
    Config config = fallback;
    if (auto read = read_settings_file(*path)) {
        config = std::move(*read);
    } else if (unreadable) {
        struct stat st {};
        if (::stat(path->c_str(), &st) == 0) *unreadable = read.error();
    }
    change(config);
    if (auto saved = replace_locked(*path, format_config(config)); !saved) return fail(saved.error());
    return config;
}

void apply_config_changes(const Config& before, const Config& after, Config& target) {
    auto take = [](const auto& b, const auto& a, auto& t) {
        if (!(b == a)) t = a;
    };
    take(before.account.server, after.account.server, target.account.server);
    take(before.account.token, after.account.token, target.account.token);
    take(before.account.email, after.account.email, target.account.email);
    take(before.hotkeys.capture, after.hotkeys.capture, target.hotkeys.capture);
    take(before.hotkeys.alternate, after.hotkeys.alternate, target.hotkeys.alternate);
    take(before.upload.copy_link, after.upload.copy_link, target.upload.copy_link);
    take(before.upload.open_in_browser, after.upload.open_in_browser, target.upload.open_in_browser);
    take(before.upload.also_save, after.upload.also_save, target.upload.also_save);
    take(before.upload.thumbnail, after.upload.thumbnail, target.upload.thumbnail);
    take(before.save.folder, after.save.folder, target.save.folder);
    take(before.appearance.theme, after.appearance.theme, target.appearance.theme);
    take(before.updates.automatic, after.updates.automatic, target.updates.automatic);
    take(before.onboarded, after.onboarded, target.onboarded);
    take(before.quick_note_seen, after.quick_note_seen, target.quick_note_seen);
}

Status save_account(const std::string& server, const std::string& token, const std::string& email) {
    auto saved = update_config([&](Config& config) { config.account = Account{server, token, email}; });
    if (!saved) return fail(saved.error());
    return {};
}

Status open_config_file() {
    auto path = ensure_config_file();
    if (!path) return fail(path.error());
    std::error_code ec;
    fs::path absolute = fs::absolute(*path, ec);
    if (ec) absolute = *path;
    // xdg-open takes the file as its only argument (it refuses "--"); no shell is involved.
    const std::vector<std::string> argv = {"xdg-open", absolute.native()};
    SpawnOptions quiet;
    quiet.err = Stdio::Null;  // standard input and output are the null device by default
    auto child = spawn(argv, quiet);
    if (!child) return fail(child.error());
    if (int status = child->wait(); status != 0) {
        std::string command;
        for (const auto& a : argv) command += (command.empty() ? "\"" : " \"") + a + "\"";
        return failf("Launcher {} failed with {}", command, status);
    }
    return {};
}

std::optional<FileTime> config_modified_time() {
    struct stat st {};
    if (::stat(config_path().c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

fs::path recording_marker_path() { return app_support_dir() / "recording-shortcut"; }

fs::path default_save_folder(const std::string& folder) {
    if (auto t = trim_ws(folder); !t.empty()) return fs::path(std::string(t));
    if (auto home = home_dir()) return *home / "Pictures" / "Veltrane";
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fs::path("Veltrane");
    return cwd / "Veltrane";
}

fs::path hotkey_status_path() { return app_support_dir() / "hotkeys-status.txt"; }

void write_recording_marker(bool recording) {
    std::error_code ec;
    if (!recording) {
        fs::remove(recording_marker_path(), ec);
        return;
    }
    fs::create_directories(app_support_dir(), ec);
    (void)write_file(recording_marker_path(), std::to_string(::getpid()));
}

bool is_signed_in(const Config& c) { return !is_blank(c.account.token); }

}  // namespace veltrane
