#pragma once
// The pieces every call to the Veltrane service is built from: the base address, requests with
// their identification headers, the device fingerprint and name, the shared error texts and the
// per-call time-outs.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "net/http.h"
#include "service/json_read.h"

namespace veltrane {

// One total time-out per call (connect, send and read the whole reply).
namespace service_timeouts {
inline constexpr std::chrono::seconds account{15};       // GET /api/me
inline constexpr std::chrono::seconds device_start{15};  // POST /api/device/start
inline constexpr std::chrono::seconds device_poll{15};   // POST /api/device/poll, each poll
inline constexpr std::chrono::seconds upload{60};        // POST /api/images
inline constexpr std::chrono::seconds sign_out{10};      // DELETE /api/devices/current
}  // namespace service_timeouts

// Service replies are small JSON documents; anything bigger is refused while it arrives.
inline constexpr std::uint64_t kMaxServiceReplyBytes = 1u << 20;

// The time-out a request actually gets. Test builds divide it by VELTRANE_TEST_TIMEOUT_DIVISOR
// when that is set to a positive number, so that time-outs can be exercised quickly.
std::chrono::milliseconds effective_timeout(std::chrono::milliseconds table_value);

// The host of the built-in service address and of the updater's messages (a build setting).
std::string_view service_host();
// "https://" followed by the built-in service host.
std::string builtin_service_url();

// VELTRANE_SERVER when set to non-blank valid text (used as set), else the trimmed `server`
// when not empty, else the built-in address; then every trailing "/" removed.
std::string service_base_url(std::string_view server);

// A request of `method` for `url` with the time-out (through effective_timeout), the reply size
// cap and no redirects.
HttpRequest service_request(std::string_view method, std::string url, std::chrono::milliseconds timeout);
// Authorization: "Bearer " + token exactly as given.
HttpRequest& with_bearer_token(HttpRequest& request, std::string_view token);
// X-Veltrane-Device: the fingerprint.
HttpRequest& with_device_header(HttpRequest& request, std::string_view fingerprint);
// The value as compact JSON body, with "content-type: application/json" unless one is set.
HttpRequest& post_json_request(HttpRequest& request, const nlohmann::json& value);

// Sends a service request built from the base address of `server`. A request that carries the
// bearer token is only sent over https:// or over http:// to a loopback address; any other
// address fails before anything leaves this computer, and so does a header value holding a
// control character other than tab. A request that gets no reply fails with
// unreachable_server_error; a reply over the size cap fails with its own error.
Result<HttpResponse> send_service_request(std::string_view server, const HttpRequest& request);

// send_service_request, then the reply's body as JSON: unexpected_reply_cause_error when it is not
// JSON, server_error_from_reply when the status is not 2xx.
Result<nlohmann::json> send_service_json_request(std::string_view server, const HttpRequest& request);

// 32 lowercase hexadecimal digits that identify this computer when no account is used.
std::string device_fingerprint();
// "{label} on {host name}", or the label alone without a host name.
std::string device_name(std::string_view label = "Veltrane");

// "couldn't reach the Veltrane server at {base address} ({cause})"
Error unreachable_server_error(std::string_view server, std::string_view cause);
// The reply's "message" string unchanged, else "the Veltrane server answered {status}".
Error server_error_from_reply(std::uint16_t status, const nlohmann::json& reply);
// "the Veltrane server sent an unexpected reply ({status}): {cause}"
Error unexpected_reply_error(std::uint16_t status, std::string_view cause);
// "unexpected reply from the Veltrane server" with the JSON reader's error as its cause.
Error unexpected_reply_cause_error(std::string_view cause);

// A status as the error texts write it: "404 Not Found"; "599 <unknown status code>" for a
// status without a standard phrase. The updater's texts write statuses the same way.
std::string status_text(std::uint16_t status);

namespace detail {
// 64-bit FNV-1a of the bytes from the given offset basis.
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t basis);
// The text the fingerprint hashes: the scheme tag, then "|" and each of the five values.
std::string device_fingerprint_text();
inline constexpr std::uint64_t kFnvStandardBasis = 14695981039346656037ull;
}  // namespace detail

}  // namespace veltrane
