/*
 * Turns request heads and outcomes into a plain run of fields and back. The bytes carry no field
 * names, so each writer and its reader must handle the same fields in the same order; one added on
 * a single side would shift all that follow. The caller of read_outcome_fields has already taken
 * the tag, because that byte also tells an outcome from a body piece.
 */
#include "net/http_wire.h"

namespace veltrane::http_wire {

void put_request_head(Writer& out, const HttpRequest& r) noexcept {
    out.str(r.method);
    out.str(r.url);
    out.pairs(r.headers);
    out.u64(std::uint64_t(r.timeout.count()));
    out.u64(std::uint64_t(r.connect_timeout.count()));
    out.u64(r.follow_redirects ? 1 : 0);
    out.u64(r.max_body_bytes);
    out.u64(r.sink ? 1 : 0);
}

bool read_request_head(Reader& in, HttpRequest& r, bool& streamed) {
    std::uint64_t timeout = 0, connect = 0, follow = 0, sink = 0;
    if (!in.str(r.method) || !in.str(r.url) || !in.pairs(r.headers) || !in.u64(timeout) || !in.u64(connect) ||
        !in.u64(follow) || !in.u64(r.max_body_bytes) || !in.u64(sink))
        return false;
    // Negative counts survive the trip: -1 ms is written as 2^64 - 1, and the cast back to a
    // signed number gives -1 again.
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
    out.pairs(outcome->headers);
    out.str(outcome->effective_url);
}

ReadOutcome read_outcome_fields(char tag, Reader& in, Outcome& outcome) {
    if (tag == REPLY) {
        // Filled aside and moved over only when whole, so a Short answer leaves the caller's
        // outcome as it was.
        HttpResponse resp;
        std::uint64_t status = 0;
        if (!in.u64(status) || !in.str(resp.body) || !in.pairs(resp.headers) || !in.str(resp.effective_url))
            return ReadOutcome::Short;
        resp.status = long(status);
        outcome = std::move(resp);
        return ReadOutcome::Ok;
    }
    if (tag == FAILURE) {
        HttpError e;
        std::uint64_t kind = 0, status = 0;
        if (!in.u64(kind) || !in.str(e.detail) || !in.u64(status)) return ReadOutcome::Short;
        // Checked before the cast, as None is 0 and Other is 5: a kind of 6 is Garbage. This
        // relies on Other staying the last enumerator.
        if (kind > std::uint64_t(HttpFailure::Other)) return ReadOutcome::Garbage;
        e.kind = HttpFailure(kind);
        e.status = long(status);
        outcome = std::unexpected(std::move(e));
        return ReadOutcome::Ok;
    }
    return ReadOutcome::Garbage;
}

}  // namespace veltrane::http_wire
