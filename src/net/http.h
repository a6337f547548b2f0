#pragma once
// A blocking HTTP(S) client: one libcurl handle per request, each with its own time-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace veltrane {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whole-request time-out (connect, send, wait, receive).
    std::chrono::milliseconds timeout{30000};
    // Connection time-out; zero means the whole time-out applies.
    std::chrono::milliseconds connect_timeout{0};
    bool follow_redirects = false;
    // Replies whose body grows beyond this many bytes fail ("the reply is too large").
    std::uint64_t max_body_bytes = 16u << 20;
    // When set, the body is streamed to this sink instead of being kept; returning false stops
    // the transfer (the request then fails with the sink's error, see sink_error).
    std::function<bool(std::string_view chunk)> sink;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string effective_url;

    std::optional<std::string> header(std::string_view lower_name) const;
};

enum class HttpFailure {
    None,
    Timeout,
    Connect,     // could not resolve or connect
    TooLarge,    // body over max_body_bytes
    SinkStopped, // the sink returned false
    Other,
};

struct HttpError {
    HttpFailure kind = HttpFailure::Other;
    std::string detail;  // libcurl's text
    long status = 0;     // status of a reply that had begun before the failure, else 0
};

// Performs the request. A reply with any status (also 4xx/5xx) is a success here; transport
// failures give an HttpError.
std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// Where http_send sends its requests. By default (an empty transport) it loads the module
// "veltrane-net" into this process; a long-lived process may hand them elsewhere instead (a
// helper process, net/http_helper.h). Set it before any request is sent.
using HttpTransport = std::function<std::expected<HttpResponse, HttpError>(const HttpRequest&)>;
void set_http_transport(HttpTransport transport);

// The reason phrase of a status ("Not Found"), or "" when the code has none we know.
std::string_view http_reason_phrase(long status);

// True for URLs whose host is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(std::string_view url);
// The scheme of a URL in lower case ("https"), or "" when there is none.
std::string url_scheme(std::string_view url);

}  // namespace veltrane
