/*
 * Fetches the signed update note, verifies it and decides whether its release is offered, and
 * keeps the updater's small JSON state file. A check runs in a fixed order: fetch the reply,
 * record the check time under UpdatesLock, parse the envelope, verify the signature over the body,
 * and only then read that body as a release. State is read from disk on each call and not cached
 * here, so code that changes it has to hold the lock from load to save.
 */
#include "update/update_note.h"

#include "update/update_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "service/connection.h"
#include "update/update_crypto.h"

namespace veltrane {

using nlohmann::json;

namespace {

constexpr std::string_view NOT_SIGNED = "the update note isn't signed by Veltrane, so it was ignored.";

// Stops at the first missing or mistyped member. parse_release passes that error on, so one bad
// entry fails the whole release, even under a file key this program doesn't use.
Result<FileInfo> read_file_info(const json& v) {
    if (auto ok = json_expect_object(v, "a file entry"); !ok) return std::unexpected(ok.error());
    auto url = json_required_string(v, "url");
    if (!url) return std::unexpected(url.error());
    auto sha = json_required_string(v, "sha256");
    if (!sha) return std::unexpected(sha.error());
    auto size = json_required_u64(v, "size");
    if (!size) return std::unexpected(size.error());
    return FileInfo{std::move(*url), std::move(*sha), *size};
}

// One piece of a version: decimal digits optionally led by one "+"; anything else counts as 0.
std::uint64_t version_piece(std::string_view p) {
    // Only one sign is dropped: "+5" counts as 5, but "++5" meets a non-digit below and counts as
    // 0.
    if (p.starts_with('+')) p.remove_prefix(1);
    if (p.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return 0;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so `v` never wraps. With v = 1844674407370955161 a next digit
        // 5 still fits and gives exactly UINT64_MAX, while a 6 makes the whole piece 0.
        if (v > (UINT64_MAX - d) / 10) return 0;  // too large
        v = v * 10 + d;
    }
    return v;
}

// Splits at each "." and keeps empty pieces as 0, so "1..2" gives 1, 0, 2. A suffix spoils only
// its own piece: "1.4.2-rc1" gives 1, 4, 0. The result has at least one number, even for empty
// text.
std::vector<std::uint64_t> version_numbers(std::string_view version) {
    std::string_view s = trim_ws(version);
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        out.push_back(version_piece(s.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::uint64_t now_unix_seconds() {
    const std::int64_t secs = unix_seconds_now();  // in seconds: a nanosecond count wraps in 2262
    // A negative time cast to unsigned would be stored as a huge check time; update_pass would
    // then see age 0 at every later clock reading and stop checking.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The environment variable changes only where the note comes from; a note fetched from there goes
// through the same verify_note as any other. A value that isn't UTF-8 is passed over for the usual
// address.
std::string note_url() {
    if (const char* v = std::getenv("VELTRANE_UPDATE_URL"); v && is_valid_utf8(v)) return v;
    return fmt::format("https://{}/update.json", service_host());
}

}  // namespace

fs::path updates_dir() {
    if (home_dir()) return app_support_dir() / "updates";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / "Veltrane" / "updates";
}

fs::path previous_app_path() { return updates_dir().parent_path() / "previous" / "Veltrane.app"; }

// A state file is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxStateBytes = std::uint64_t(1) << 20;

// A missing member takes its own default, but one of the wrong type discards the whole state, as
// do duplicate keys. The defaults have `checked` at 0, so the next update pass looks for a release
// again.
State load_update_state() {
    auto text = read_file_capped(updates_dir() / "state.json", kMaxStateBytes);
    if (!text) return {};
    auto j = parse_json(*text, DuplicateKeys::Refuse);
    if (!j || !j->is_object()) return {};
    State st;
    auto rv = json_optional_string(*j, "ready_version");
    auto rp = json_optional_string(*j, "ready_path");
    auto sk = json_optional_string(*j, "skip");
    auto ch = json_optional_u64(*j, "checked");
    if (!rv || !rp || !sk || !ch) return {};
    st.ready_version = rv->value_or("");
    st.ready_path = rp->value_or("");
    st.skip = sk->value_or("");
    st.checked = ch->value_or(0);
    return st;
}

// The assignments below fix the member order in the file. With the `replace` handler, text that
// isn't valid UTF-8 is written with replacement characters; the library's default would throw
// here.
std::string update_state_json(const State& s) {
    nlohmann::ordered_json j;
    j["ready_version"] = s.ready_version;
    j["ready_path"] = s.ready_path;
    j["skip"] = s.skip;
    j["checked"] = s.checked;
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status save_update_state(const State& state) {
    std::error_code ec;
    const fs::path dir = updates_dir();
    fs::create_directories(dir, ec);
    // Replaced whole through a file beside it, so a reader never sees it half written; a link at
    // the name is replaced, never written through.
    return replace_own_file(dir / "state.json", update_state_json(state));
}

HttpRequest update_http_client(std::chrono::milliseconds timeout) {
    HttpRequest req;
    req.method = "GET";
    req.timeout = timeout;
    req.follow_redirects = true;
    req.headers.emplace_back("User-Agent", fmt::format("Veltrane/{}", APP_VERSION));
    return req;
}

// `body` stays the string it arrived as, since the signature covers those bytes; parsing and
// writing it out again could change spacing or order and break verification.
Result<Signed> parse_signed(std::string_view text) {
    auto j = parse_json(text, DuplicateKeys::Refuse);
    if (!j) return std::unexpected(j.error());
    if (auto ok = json_expect_object(*j, "the update note's envelope"); !ok) return std::unexpected(ok.error());
    auto body = json_required_string(*j, "body");
    if (!body) return std::unexpected(body.error());
    auto sig = json_required_string(*j, "sig");
    if (!sig) return std::unexpected(sig.error());
    return Signed{std::move(*body), std::move(*sig)};
}

// verify_note calls this only once the signature holds. `version` and `files` are required,
// `notes` may be absent, and members not named here are ignored.
Result<Release> parse_release(std::string_view body) {
    auto j = parse_json(body, DuplicateKeys::Refuse);
    if (!j) return std::unexpected(j.error());
    if (auto ok = json_expect_object(*j, "a release"); !ok) return std::unexpected(ok.error());
    Release r;
    auto version = json_required_string(*j, "version");
    if (!version) return std::unexpected(version.error());
    r.version = std::move(*version);
    auto files = j->find("files");
    if (files == j->end()) return fail("missing field `files`");
    if (auto ok = json_expect_object(*files, "a map of files"); !ok) return std::unexpected(ok.error());
    for (auto& [key, value] : files->items()) {
        auto info = read_file_info(value);
        if (!info) return std::unexpected(info.error());
        r.files.emplace(key, std::move(*info));
    }
    auto notes = json_optional_string(*j, "notes");
    if (!notes) return std::unexpected(notes.error());
    r.notes = notes->value_or("");
    return r;
}

bool release_has_mac_app(const Release& release) { return release.files.contains(std::string(MAC_APP_KEY)); }

// Pieces compare as numbers from the left, so 1.10 is newer than 1.9, and the first difference
// decides.
bool is_newer_version(std::string_view version, std::string_view than) {
    auto a = version_numbers(version);
    auto b = version_numbers(than);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    // With all shared pieces equal the longer version wins: 1.2.1 is newer than 1.2, and so is
    // 1.2.0. Equal versions give false both ways.
    return a.size() > b.size();
}

bool is_newer_version(std::string_view version) { return is_newer_version(version, APP_VERSION); }

Result<Release> verify_note(const Signed& note) {
    auto key = decode_base64(VELTRANE_UPDATE_KEY);
    if (!key) return std::unexpected(key.error());
    // The key is judged before the signature is looked at.
    if (key->size() != 32) return fail("bad key");
    // Blanks around the signature text are tolerated, but the body is passed on untouched because
    // a single changed byte would fail the check.
    auto sig = decode_base64(trim_ws(note.sig));
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_ed25519(*key, *sig, note.body, NOT_SIGNED); !ok) return std::unexpected(ok.error());
    return parse_release(note.body);
}

// An error means the check itself failed; an empty optional means it worked and there is nothing
// to offer. Callers need to tell the two apart.
Result<std::optional<Release>> check_for_update(bool manual, const UpdateSystem& system) {
    HttpRequest req = update_http_client(system.note_timeout);
    req.url = note_url();
    req.max_body_bytes = MAX_NOTE_BYTES;
    auto reply = http_send(req);
    // A failure after the status line still counts as an answer; only "no reply" does not.
    long status = reply ? reply->status : reply.error().status;
    // Returning before the state is touched leaves `checked` as it was, so an unreachable host is
    // tried again on the next pass and not a day later.
    if (status == 0)
        return fail(Error(fmt::format("couldn't reach {}", service_host())).caused_by(reply.error().detail));

    State state;
    {
        // Taken after the request, so a slow reply doesn't hold up other updater work. It spans
        // load, change and save, or another updater's write in between would be lost. The loaded
        // `skip` is used again below.
        UpdatesLock lock;
        state = load_update_state();
        state.checked = now_unix_seconds();
        (void)save_update_state(state);  // the check goes on; the next one simply comes sooner
    }

    // No published note is an ordinary outcome, not an error.
    if (status == 404) return std::nullopt;
    if (status < 200 || status > 299)
        return failf("{} answered {}", service_host(), status_text(static_cast<std::uint16_t>(status)));
    // A good status can still come with a failed body, for example one that grows past
    // MAX_NOTE_BYTES.
    if (!reply) return fail(Error("the update note couldn't be read").caused_by(reply.error().detail));

    auto note = parse_signed(reply->body);
    if (!note) return fail(Error("the update note couldn't be read").caused_by(note.error().full()));
    auto release = verify_note(*note);
    if (!release) return std::unexpected(release.error());

    // `skip` is compared as exact text and only in automatic checks, so a later release is offered
    // again by itself. A newer release without this program's archive is never offered.
    bool offered = is_newer_version(release->version) && (manual || release->version != state.skip) &&
                   release_has_mac_app(*release);
    if (!offered) return std::nullopt;
    return std::move(*release);
}

}  // namespace veltrane
