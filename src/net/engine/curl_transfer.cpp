// The HTTP client's transfers with libcurl, inside the module "veltrane-net".
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "base/text.h"
#include "net/http.h"
#include "net/http_internal.h"
#include "net/http_wire.h"

namespace veltrane {

namespace {

// libcurl's global setup has to come before its other calls and run once, even when several
// threads send their first request together.
std::once_flag g_curl_once;

// What the callbacks share with engine_http_send through libcurl's user pointer. The flags keep
// the reason a callback stopped the transfer, because libcurl itself reports just a failed write.
// Both pointers are borrowed for the length of the transfer.
struct Transfer {
    const HttpRequest* req;
    HttpResponse* resp;
    std::uint64_t received = 0;
    bool too_large = false;
    bool sink_stopped = false;
    bool out_of_memory = false;
};

// libcurl's callbacks: nothing may unwind through libcurl.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept try {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->received += len;
    // Checked before delivery, so the piece that crosses the limit isn't passed on at all: with a
    // limit of 100 and 80 received, a piece of 30 stops the transfer. Exactly 100 is accepted.
    if (t->received > t->req->max_body_bytes) {
        t->too_large = true;
        return 0;
    }
    if (t->req->sink) {
        if (!t->req->sink(std::string_view(data, len))) {
            t->sink_stopped = true;
            // Returning a count other than `len` makes libcurl abort the transfer.
            return 0;
        }
    } else {
        t->resp->body.append(data, len);
    }
    return len;
} catch (...) {
    static_cast<Transfer*>(user)->out_of_memory = true;
    return 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept try {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        t->resp->headers.clear();  // a new reply (after a redirect or 100 Continue)
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Lower-case names let HttpResponse::header compare exactly. "Age: 5" with its line ending
        // is stored as "age" and "5"; repeated headers stay separate, in order of arrival.
        std::string name = ascii_lower(line.substr(0, colon));
        std::string value(trim_ws(line.substr(colon + 1)));
        t->resp->headers.emplace_back(std::move(name), std::move(value));
    }
    return len;
} catch (...) {
    static_cast<Transfer*>(user)->out_of_memory = true;
    return 0;
}

}  // namespace

// Runs one blocking transfer on a fresh handle. A reply with an error status such as 404 still
// counts as success here; the error side is for transfers that didn't complete.
std::expected<HttpResponse, HttpError> engine_http_send(const HttpRequest& req, std::string_view body) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(HttpError{HttpFailure::Other, "couldn't create an HTTP client"});
    HttpResponse resp;
    Transfer t{&req, &resp};
    curl_slist* headers = nullptr;
    // libcurl copies each string into the list, so the temporary may go; the list itself must live
    // until the transfer is over.
    for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip for uploads.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Restricts both the first URL and redirect targets to HTTP, so a redirect can't lead to a
    // local file, for example.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    // With no positive value given, libcurl's own connect timeout stays in force.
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
        // Setting just the method word to HEAD would leave libcurl waiting for a body that never
        // comes.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // A POST sends even an empty body, with its length of 0; other methods send one only when
        // there is something to send.
        if (req.method == "POST" || !body.empty()) {
            // Never a null pointer: libcurl would read the body from standard input.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
            // The explicit size lets the body contain NUL bytes. libcurl doesn't copy the body, so
            // `body` must stay valid until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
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
    // The URL string belongs to the handle, so it is copied before the cleanup.
    if (eff) resp.effective_url = eff;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    resp.status = status;

    if (rc == CURLE_OK) return resp;
    HttpError e;
    e.detail = curl_easy_strerror(rc);
    e.status = status;
    // The flags are tested before `rc`, because the stops made by the callbacks all reach it as
    // the same write error.
    if (t.out_of_memory) {
        e.kind = HttpFailure::Other;
        e.detail = "out of memory";
    } else if (t.too_large) {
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

namespace {

// The module's C boundary: it decodes the request head, runs the transfer and returns the outcome
// as encoded bytes. No exception may cross it, so failures are encoded as well.
PluginBytes send(PluginView head, PluginView body, HttpSinkFunction sink, void* sink_context) noexcept {
    using namespace http_wire;
    try {
        HttpRequest req;
        bool streamed = false;  // for the helper: here a given callback streams the body
        MemoryReader in(plugin_view_text(head));
        // Bytes left after the head mean that the two sides disagree on the format, so the request
        // is refused.
        if (!read_request_head(in, req, streamed) || !in.at_end()) {
            return encoded_bytes([](Writer& w) { put_failure(w, HttpFailure::Other, "the request couldn't be read", 0); });
        }
        // Without a callback `req.sink` stays empty, and on_body gathers the reply in the response
        // instead.
        if (sink)
            req.sink = [&](std::string_view piece) { return sink(sink_context, plugin_view(piece)) != 0; };
        const Outcome outcome = engine_http_send(req, plugin_view_text(body));
        return encoded_bytes([&](Writer& w) { put_outcome(w, outcome); });
    } catch (const std::bad_alloc&) {
        return encoded_bytes([](Writer& w) { put_failure(w, HttpFailure::Other, "out of memory", 0); });
    } catch (...) {
        return encoded_bytes([](Writer& w) { put_failure(w, HttpFailure::Other, "an unexpected failure", 0); });
    }
}

}  // namespace

}  // namespace veltrane

// The unmangled, exported name lets the loader find this function by text; the static table
// remains valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const veltrane::HttpApi* veltrane_net_api() {
    static const veltrane::HttpApi api{veltrane::send};
    return &api;
}
