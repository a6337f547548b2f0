/*
 * Builds, checks and sends HTTP requests to the service, and turns failures into messages for the
 * user. A caller starts with service_request on a URL made from service_base_url, adds headers or
 * a JSON body, then sends it; the JSON variant goes through the plain one, so both apply the same
 * token and header checks. The `server` passed along with a request only names the server in error
 * texts, while the request's own URL decides where it goes. The device fingerprint is hashed
 * afresh from machine and user details on each call.
 */
#include "service/connection.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

#ifndef VELTRANE_SERVICE_HOST
// Used only when the build does not define its own host.
#define VELTRANE_SERVICE_HOST "veltrane.app"
#endif

namespace veltrane {

namespace {

// The scheme and version of the fingerprint; the service computes the same text.
constexpr std::string_view kFingerprintTag = "veltrane-device-1";
// The tag is part of the hashed text, so changing it would change every device's fingerprint; this
// catches an edit that alters its length.
static_assert(kFingerprintTag.size() == 17);
// A second starting value gives another 64-bit hash of the same text, used as the fingerprint's
// second half.
constexpr std::uint64_t kFingerprintSecondBasis = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// A failed read and text that is not UTF-8 both give an empty string, so callers treat them like
// an empty file.
std::string read_trimmed_file(const char* path) {
    auto text = read_file_capped(path, std::uint64_t(1) << 20);
    if (!text || !is_valid_utf8(*text)) return {};
    return std::string(trim_ws(*text));
}

bool has_header(const HttpRequest& r, std::string_view name) {
    for (auto& [k, v] : r.headers)
        if (iequals_ascii(k, name)) return true;
    return false;
}

// A header value may hold visible characters, blanks and tabs; a line break or another control
// character would end the header early or start a new one.
bool is_valid_header_value(std::string_view value) {
    // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and be refused as control characters.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

// In a test build a positive whole divisor shortens the timeout, but never below 1 ms: 10000 ms
// with divisor 100 gives 100 ms. Text that is not entirely a number, such as "10x", leaves the
// value unchanged.
std::chrono::milliseconds effective_timeout(std::chrono::milliseconds table_value) {
#ifdef VELTRANE_TEST_BUILD
    if (const char* d = std::getenv("VELTRANE_TEST_TIMEOUT_DIVISOR")) {
        char* end = nullptr;
        long divisor = std::strtol(d, &end, 10);
        if (end != d && *end == '\0' && divisor > 0) return std::max(table_value / divisor, std::chrono::milliseconds(1));
    }
#endif
    return table_value;
}

std::string_view service_host() { return VELTRANE_SERVICE_HOST; }

std::string builtin_service_url() { return fmt::format("https://{}", service_host()); }

std::string service_base_url(std::string_view server) {
    std::string chosen;
    if (auto env = env_text("VELTRANE_SERVER"); env && !is_blank(*env)) {
        chosen = *env;
    } else if (auto t = trim_ws(server); !t.empty()) {
        chosen = std::string(t);
    } else {
        chosen = builtin_service_url();
    }
    while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
    return chosen;
}

HttpRequest service_request(std::string_view method, std::string url, std::chrono::milliseconds timeout) {
    HttpRequest r;
    r.method = std::string(method);
    r.url = std::move(url);
    r.timeout = effective_timeout(timeout);
    // A redirect is handed back as a response, so the token is not carried on to another address.
    r.follow_redirects = false;
    r.max_body_bytes = kMaxServiceReplyBytes;
    return r;
}

HttpRequest& with_bearer_token(HttpRequest& request, std::string_view token) {
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
    return request;
}

HttpRequest& with_device_header(HttpRequest& request, std::string_view fingerprint) {
    request.headers.emplace_back("X-Veltrane-Device", std::string(fingerprint));
    return request;
}

HttpRequest& post_json_request(HttpRequest& request, const nlohmann::json& value) {
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw.
    request.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!has_header(request, "content-type")) request.headers.emplace_back("content-type", "application/json");
    return request;
}

Result<HttpResponse> send_service_request(std::string_view server, const HttpRequest& request) {
    // Runs before anything is sent: a request with a token needs https, or plain http to a
    // loopback address. Requests without the header skip this check.
    if (has_header(request, "Authorization")) {
        const std::string scheme = url_scheme(request.url);
        if (!(scheme == "https" || (scheme == "http" && is_loopback_url(request.url))))
            return failf("refusing to send the sign-in token to {} without encryption (use an https:// address)",
                         service_base_url(server));
    }
    // The error names the header but not its value, which may be the token.
    for (const auto& [name, value] : request.headers)
        if (!is_valid_header_value(value))
            return fail(unreachable_server_error(server, fmt::format("the {} header holds a control character", name)));
    auto resp = http_send(request);
    // The HTTP status is not examined here, so an error reply from the server still counts as a
    // response.
    if (resp) return std::move(*resp);
    if (resp.error().kind == HttpFailure::TooLarge)
        return failf("the Veltrane server at {} sent a reply larger than {} KiB", service_base_url(server),
                     kMaxServiceReplyBytes / 1024);
    return fail(unreachable_server_error(server, resp.error().detail));
}

namespace detail {

// The xor comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^64.
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// The order and the separators are part of the hashed format. A missing value leaves its field
// empty but keeps its bar, so later fields stay in place: machine id "abc", no computer or host
// name, user "ann" and home "/home/ann" give "veltrane-device-1|abc|||ann|/home/ann".
std::string device_fingerprint_text() {
    std::string user = env_text("USERNAME").value_or("") + env_text("USER").value_or("");
    std::string home;
    if (auto h = home_dir(); h && is_valid_utf8(h->string())) home = h->string();
    std::string text(kFingerprintTag);
    for (const std::string& v : {read_trimmed_file("/etc/machine-id"), env_text("COMPUTERNAME").value_or(""),
                                 env_text("HOSTNAME").value_or(""), user, home}) {
        text += '|';
        text += v;
    }
    return text;
}

}  // namespace detail

std::string device_fingerprint() {
    const std::string text = detail::device_fingerprint_text();
    // Zero padding keeps each half at 16 digits, so the result is always 32 lowercase hex digits.
    return fmt::format("{:016x}{:016x}", detail::fnv1a64(text, detail::kFnvStandardBasis),
                       detail::fnv1a64(text, kFingerprintSecondBasis));
}

// A variable that is unset or not UTF-8 moves on to the next source, ending with the hostname
// file. With no name found, the label stands alone; otherwise label "App" and host "box" give "App
// on box".
std::string device_name(std::string_view label) {
    std::optional<std::string> host = env_text("COMPUTERNAME");
    if (!host) host = env_text("HOSTNAME");
    if (!host) host = read_trimmed_file("/etc/hostname");
    if (host->empty()) return std::string(label);
    return fmt::format("{} on {}", label, *host);
}

std::string status_text(std::uint16_t status) {
    std::string_view phrase = http_reason_phrase(status);
    return fmt::format("{:03} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

Result<nlohmann::json> send_service_json_request(std::string_view server, const HttpRequest& request) {
    auto resp = send_service_request(server, request);
    if (!resp) return std::unexpected(resp.error());
    auto json = parse_json(resp->body);
    // Parsing comes before the status check because the server's error text is taken from the
    // body. An error reply that is not JSON is therefore reported as an unexpected reply, without
    // its status.
    if (!json) return fail(unexpected_reply_cause_error(json.error().message()));
    const auto status = static_cast<std::uint16_t>(resp->status);
    if (status < 200 || status > 299) return fail(server_error_from_reply(status, *json));
    return json;
}

Error unreachable_server_error(std::string_view server, std::string_view cause) {
    return Error(fmt::format("couldn't reach the Veltrane server at {} ({})", service_base_url(server), cause));
}

// A string "message" in the reply is used as the whole error text; any other reply falls back to
// the status, for example "404 Not Found".
Error server_error_from_reply(std::uint16_t status, const nlohmann::json& reply) {
    if (reply.is_object()) {
        auto it = reply.find("message");
        if (it != reply.end() && it->is_string()) return Error(it->get<std::string>());
    }
    return Error(fmt::format("the Veltrane server answered {}", status_text(status)));
}

Error unexpected_reply_error(std::uint16_t status, std::string_view cause) {
    return Error(fmt::format("the Veltrane server sent an unexpected reply ({}): {}", status_text(status), cause));
}

Error unexpected_reply_cause_error(std::string_view cause) {
    Error e("unexpected reply from the Veltrane server");
    e.caused_by(std::string(cause));
    return e;
}

}  // namespace veltrane
