// Unpacking with libarchive, inside the module "veltrane-unpack".
#include "update/unpack.h"
#include "update/unpack_internal.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

using ReadPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// "what: libarchive's text", with the system's reason when there is one (a full disk).
std::string archive_error(archive* a, std::string_view what) {
    const char* e = archive_error_string(a);
    std::string text = fmt::format("{}: {}", what, e ? e : "unknown error");
    const int err = archive_errno(a);
    // libarchive marks a bad archive with EILSEQ and its own misuse with EINVAL: no system reasons.
    if (err > 0 && err < 4096 && err != EILSEQ && err != EINVAL)
        text += ": " + os_error_text(err);
    return text;
}

// A relative name made only of normal components ("a/b/c"), or nullopt.
std::optional<fs::path> safe_relative(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path p(name);
    if (p.has_root_path()) return std::nullopt;
    fs::path out;
    for (const auto& part : p) {
        if (part.empty() || part == ".") continue;  // "a//b", "./a", trailing "/"
        if (part == "..") return std::nullopt;
        out /= part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// A symbolic link at `entry` (relative to the target) pointing to `link`: it must be relative and
// resolve, without leaving the target at any step, to a place inside the target.
bool link_stays_inside(const fs::path& entry, std::string_view link) {
    if (link.empty() || link.front() == '/') return false;
    std::vector<fs::path> parts;
    for (const auto& part : entry.parent_path()) parts.push_back(part);
    for (const auto& part : fs::path(link)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return true;
}

}  // namespace

Status engine_unpack_archive(const fs::path& archive_path, const fs::path& target_dir) {
    std::error_code ec;
    // Entries are written at absolute paths below the real (symlink-free) target, so the
    // extraction never depends on the working folder and libarchive's symlink check applies.
    fs::path root = fs::canonical(target_dir, ec);
    if (ec) return failf("couldn't open {}: {}", target_dir.string(), ec.message());

    ReadPtr in(archive_read_new(), archive_read_free);
    WritePtr out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return fail("couldn't set up the unpacker");
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_none(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return fail(archive_error(in.get(), "couldn't open the archive"));

    std::vector<fs::path> links;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(archive_error(in.get(), "couldn't read the archive"));
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        auto rel = safe_relative(name);
        if (!rel) return failf("the archive entry \"{}\" lies outside the target folder", name);
        auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return failf("the archive entry \"{}\" is not a file, folder or link", name);
        if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (!link || !link_stays_inside(*rel, link))
                return failf("the archive entry \"{}\" links outside the target folder", name);
            links.push_back(*rel);
        }
        // Zip archives have no hard links; one would be written relative to the working folder.
        if (archive_entry_hardlink(entry)) return failf("the archive entry \"{}\" is a hard link", name);
        archive_entry_copy_pathname(entry, (root / *rel).c_str());
        // No set-id bits from an archive.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return fail(archive_error(out.get(), fmt::format("couldn't unpack {}", name)));
        if (archive_entry_size(entry) > 0 || type == AE_IFREG) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
                // A write that fails (a full disk) is only a warning to libarchive, which would
                // then leave a file of the right size with holes: it fails the unpacking here.
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
                    return fail(archive_error(out.get(), fmt::format("couldn't unpack {}", name)));
            }
            if (r != ARCHIVE_EOF) return fail(archive_error(in.get(), fmt::format("couldn't read {}", name)));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return fail(archive_error(out.get(), fmt::format("couldn't unpack {}", name)));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error(out.get(), "couldn't finish unpacking"));
    // Each link passed on its own, but a chain of links can still lead out: resolve them for real.
    for (const auto& rel : links) {
        fs::path real = fs::weakly_canonical(root / rel, ec);
        auto [r_end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        if (ec || r_end != root.end())
            return failf("the archive entry \"{}\" links outside the target folder", rel.string());
    }
    return {};
}

namespace {

int unpack(const char* archive, const char* target, PluginBytes* error) noexcept {
    return plugin_status_answer(error, [&] { return engine_unpack_archive(archive, target); });
}

}  // namespace

}  // namespace veltrane

extern "C" __attribute__((visibility("default"))) const veltrane::UnpackApi* veltrane_unpack_api() {
    static const veltrane::UnpackApi api{veltrane::unpack};
    return &api;
}
