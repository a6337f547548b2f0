#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/text.h"

namespace veltrane {

namespace {

std::once_flag g_curl_once;

struct Transfer {
    const HttpRequest* req;
    HttpResponse* resp;
    std::uint64_t received = 0;
    bool too_large = false;
    bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->received += len;
    if (t->received > t->req->max_body_bytes) {
        t->too_large = true;
        return 0;
    }
    if (t->req->sink) {
        if (!t->req->sink(std::string_view(data, len))) {
            t->sink_stopped = true;
            return 0;
        }
    } else {
        t->resp->body.append(data, len);
    }
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        t->resp->headers.clear();  // a new reply (after a redirect or 100 Continue)
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = ascii_lower(line.substr(0, colon));
        std::string value(trim_ws(line.substr(colon + 1)));
        t->resp->headers.emplace_back(std::move(name), std::move(value));
    }
    return len;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
    for (auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& req) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(HttpError{HttpFailure::Other, "couldn't create an HTTP client"});
    HttpResponse resp;
    Transfer t{&req, &resp};
    curl_slist* headers = nullptr;
    for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip for uploads.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    if (req.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (req.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (req.method == "POST" || !req.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
    }
#ifdef VELTRANE_TEST_BUILD
    // Test builds trust the loopback fixture's own certificate authority.
    if (const char* ca = std::getenv("VELTRANE_TEST_CA_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
#endif

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.effective_url = eff;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    resp.status = status;

    if (rc == CURLE_OK) return resp;
    HttpError e;
    e.detail = curl_easy_strerror(rc);
    e.status = status;
    if (t.too_large) {
        e.kind = HttpFailure::TooLarge;
        e.detail = "the reply is too large";
    } else if (t.sink_stopped) {
        e.kind = HttpFailure::SinkStopped;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        e.kind = HttpFailure::Timeout;
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
        e.kind = HttpFailure::Connect;
    } else {
        e.kind = HttpFailure::Other;
    }
    return std::unexpected(e);
}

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
    int parts = 0;
    std::size_t i = 0;
    while (i <= h.size()) {
        std::size_t j = h.find('.', i);
        if (j == std::string::npos) j = h.size();
        auto part = std::string_view(h).substr(i, j - i);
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
