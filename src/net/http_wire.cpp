#include "net/http_wire.h"

#include <cstring>

namespace veltrane::http_wire {

void Writer::bytes(const void* data, std::size_t n) noexcept {
    if (p_ && n) {
        std::memcpy(p_, data, n);
        p_ += n;
    }
    size_ += n;
}

void Writer::u64(std::uint64_t v) noexcept {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
    bytes(b, 8);
}

void Writer::str(std::string_view s) noexcept {
    u64(s.size());
    bytes(s.data(), s.size());
}

void Writer::headers(const Headers& headers) noexcept {
    u64(headers.size());
    for (const auto& [k, v] : headers) {
        str(k);
        str(v);
    }
}

bool Reader::u64(std::uint64_t& v) {
    unsigned char b[8];
    if (!bytes(b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
}

bool Reader::str(std::string& s) {
    std::uint64_t n = 0;
    if (!u64(n) || n > field_limit()) return false;
    s.resize(std::size_t(n));
    return bytes(s.data(), s.size());
}

bool Reader::headers(Headers& out) {
    std::uint64_t n = 0;
    // Each header takes at least its two lengths.
    if (!u64(n) || n > field_limit() / 16) return false;
    out.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string k, v;
        if (!str(k) || !str(v)) return false;
        out.emplace_back(std::move(k), std::move(v));
    }
    return true;
}

bool MemoryReader::bytes(void* into, std::size_t n) {
    if (n > rest_.size()) return false;
    if (n) std::memcpy(into, rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
}

void put_request_head(Writer& out, const HttpRequest& r) noexcept {
    out.str(r.method);
    out.str(r.url);
    out.headers(r.headers);
    out.u64(std::uint64_t(r.timeout.count()));
    out.u64(std::uint64_t(r.connect_timeout.count()));
    out.u64(r.follow_redirects ? 1 : 0);
    out.u64(r.max_body_bytes);
    out.u64(r.sink ? 1 : 0);
}

bool read_request_head(Reader& in, HttpRequest& r, bool& streamed) {
    std::uint64_t timeout = 0, connect = 0, follow = 0, sink = 0;
    if (!in.str(r.method) || !in.str(r.url) || !in.headers(r.headers) || !in.u64(timeout) || !in.u64(connect) ||
        !in.u64(follow) || !in.u64(r.max_body_bytes) || !in.u64(sink))
        return false;
    r.timeout = std::chrono::milliseconds(std::int64_t(timeout));
    r.connect_timeout = std::chrono::milliseconds(std::int64_t(connect));
    r.follow_redirects = follow != 0;
    streamed = sink != 0;
    return true;
}

void put_failure(Writer& out, HttpFailure kind, std::string_view detail, long status) noexcept {
    out.u8(FAILURE);
    out.u64(std::uint64_t(kind));
    out.str(detail);
    out.u64(std::uint64_t(status));
}

void put_outcome(Writer& out, const Outcome& outcome) noexcept {
    if (!outcome) {
        put_failure(out, outcome.error().kind, outcome.error().detail, outcome.error().status);
        return;
    }
    out.u8(REPLY);
    out.u64(std::uint64_t(outcome->status));
    out.str(outcome->body);
    out.headers(outcome->headers);
    out.str(outcome->effective_url);
}

ReadOutcome read_outcome_fields(char tag, Reader& in, Outcome& outcome) {
    if (tag == REPLY) {
        HttpResponse resp;
        std::uint64_t status = 0;
        if (!in.u64(status) || !in.str(resp.body) || !in.headers(resp.headers) || !in.str(resp.effective_url))
            return ReadOutcome::Short;
        resp.status = long(status);
        outcome = std::move(resp);
        return ReadOutcome::Ok;
    }
    if (tag == FAILURE) {
        HttpError e;
        std::uint64_t kind = 0, status = 0;
        if (!in.u64(kind) || !in.str(e.detail) || !in.u64(status)) return ReadOutcome::Short;
        if (kind > std::uint64_t(HttpFailure::Other)) return ReadOutcome::Garbage;
        e.kind = HttpFailure(kind);
        e.status = long(status);
        outcome = std::unexpected(std::move(e));
        return ReadOutcome::Ok;
    }
    return ReadOutcome::Garbage;
}

}  // namespace veltrane::http_wire
