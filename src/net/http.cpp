/*
 * Sends HTTP requests for the program and offers small helpers for headers, status codes and URLs.
 * http_send uses the transport set by set_http_transport if there is one; otherwise it obtains the
 * client module and goes through send_in_process, which encodes the request head, receives the
 * body piece by piece in take_piece and decodes the outcome. The transport is the state shared
 * between threads, and a mutex guards it.
 */
#include "net/http.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/plugin.h"
#include "base/text.h"
#include "net/http_internal.h"
#include "net/http_wire.h"

namespace veltrane {

// The comparison is exact, so `lower_name` must be in lower case; the first of several equal
// headers wins.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
    for (auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

namespace {
Result<const HttpApi*> client() { return plugin_api<HttpApi>(NET_MODULE, NET_ENTRY); }

std::mutex g_transport_mutex;
// Empty means that requests go to the client module. Read and written only under the mutex.
HttpTransport g_transport;

// The body's pieces come through the module's C callback: to the request's sink, or appended to
// the reply's body (so a large body is not copied through the outcome's bytes). What the sink
// throws is kept and thrown again here, once the module has returned.
struct BodyCall {
    const HttpRequest* request;
    std::string body;
    std::exception_ptr thrown;
};

// Returns 1 to go on and 0 to stop. An exception must not pass through the module's frames, so it
// is parked in the BodyCall and reported as a stop.
int take_piece(void* context, PluginView piece) noexcept {
    auto* call = static_cast<BodyCall*>(context);
    try {
        if (call->request->sink) return call->request->sink(plugin_view_text(piece)) ? 1 : 0;
        call->body.append(piece.data, piece.size);
        return 1;
    } catch (...) {
        call->thrown = std::current_exception();
        return 0;
    }
}

std::expected<HttpResponse, HttpError> send_in_process(const HttpApi& api, const HttpRequest& req) {
    using namespace http_wire;
    const std::string head = encoded([&](Writer& w) { put_request_head(w, req); });
    BodyCall call{&req, {}, nullptr};
    // The views and `call` refer to locals and to `req`; that holds because the module finishes
    // the transfer before it returns.
    const PluginBytes answer = api.send(plugin_view(head), plugin_view(req.body), take_piece, &call);
    // Takes ownership at once, so that the rethrow and the early returns below also release the
    // bytes.
    const PluginBytesOwner owned(answer.data);
    // Comes before the answer is read: when a sink throws, take_piece returns 0 and the module
    // reports merely SinkStopped, which would hide the real cause.
    if (call.thrown) std::rethrow_exception(call.thrown);
    if (!answer.data) return std::unexpected(HttpError{HttpFailure::Other, "out of memory", 0});
    MemoryReader in(std::string_view(answer.data, answer.size));
    Outcome outcome;
    std::uint8_t tag = 0;
    // The tag is read first because read_outcome_fields takes it as an argument; unread bytes at
    // the end also count as a bad answer.
    if (!in.u8(tag) || read_outcome_fields(char(tag), in, outcome) != ReadOutcome::Ok || !in.at_end())
        return std::unexpected(HttpError{HttpFailure::Other, "the HTTP client answered garbage", 0});
    // Without a sink the body was gathered in `call`, not in the encoded outcome. On failure the
    // partial body is dropped.
    if (outcome && !req.sink) outcome->body = std::move(call.body);
    return outcome;
}

}  // namespace

void set_http_transport(HttpTransport transport) {
    std::lock_guard lock(g_transport_mutex);
    g_transport = std::move(transport);
}

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& req) {
    // Copied under the lock and called outside it, so a slow request doesn't hold up others, and a
    // transport may be replaced while it is running.
    HttpTransport transport;
    {
        std::lock_guard lock(g_transport_mutex);
        transport = g_transport;
    }
    if (transport) return transport(req);
    auto api = client();
    if (!api) return std::unexpected(HttpError{HttpFailure::Other, "the HTTP client isn't available: " + api.error().full(), 0});
    return send_in_process(**api, req);
}

// The views refer to string literals and stay valid; a status not listed, such as 299, gives an
// empty phrase.
std::string_view http_reason_phrase(long s) {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

std::string url_scheme(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos) return "";
    return ascii_lower(url.substr(0, p));
}

bool is_loopback_url(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos) return false;
    std::string_view rest = url.substr(p + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    // An IPv6 address contains colons itself, so the brackets mark its end: "[::1]:8080" gives
    // "::1".
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    std::string h = ascii_lower(host);
    if (h == "localhost" || h == "::1") return true;
    // 127.0.0.0/8 written as four decimal parts.
    if (!h.starts_with("127.")) return false;
    // The prefix alone would also admit a name like "127.example.org", so each part is checked;
    // here "example" is too long.
    int parts = 0;
    std::size_t i = 0;
    // The "<=" gives a trailing dot a last, empty part, so "127.0.0.1." is refused. After a normal
    // last part `i` is one past the size and the loop ends.
    while (i <= h.size()) {
        std::size_t j = h.find('.', i);
        if (j == std::string::npos) j = h.size();
        auto part = std::string_view(h).substr(i, j - i);
        // At most three digits keep `v` at 999 or below, so it can't overflow before the check
        // against 255.
        if (part.empty() || part.size() > 3) return false;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

}  // namespace veltrane
