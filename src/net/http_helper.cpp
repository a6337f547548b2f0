#include "net/http_helper.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files.h"

namespace veltrane {

namespace {

using Clock = std::chrono::steady_clock;

// Frames from the helper.
constexpr char PIECE = 'D';
constexpr char REPLY = 'R';
constexpr char FAILURE = 'E';

// No field the helper sends is longer than this (a body is capped by max_body_bytes anyway).
constexpr std::uint64_t MAX_FIELD = std::uint64_t(1) << 32;

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void put_str(std::string& out, std::string_view s) {
    put_u64(out, s.size());
    out.append(s);
}
void put_headers(std::string& out, const std::vector<std::pair<std::string, std::string>>& headers) {
    put_u64(out, headers.size());
    for (const auto& [k, v] : headers) {
        put_str(out, k);
        put_str(out, v);
    }
}

// Reads exact byte counts from a descriptor, up to an optional deadline.
class Reader {
public:
    Reader(int fd, std::optional<Clock::time_point> deadline) : fd_(fd), deadline_(deadline) {}

    bool timed_out() const { return timed_out_; }

    bool bytes(void* into, std::size_t n) {
        auto* p = static_cast<char*>(into);
        while (n > 0) {
            if (deadline_ && !wait_readable()) return false;
            const ssize_t got = ::read(fd_, p, n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= std::size_t(got);
        }
        return true;
    }
    bool u8(std::uint8_t& v) { return bytes(&v, 1); }
    bool u64(std::uint64_t& v) {
        unsigned char b[8];
        if (!bytes(b, 8)) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return true;
    }
    bool str(std::string& s) {
        std::uint64_t n = 0;
        if (!u64(n) || n > MAX_FIELD) return false;
        s.resize(std::size_t(n));
        return bytes(s.data(), s.size());
    }
    bool headers(std::vector<std::pair<std::string, std::string>>& out) {
        std::uint64_t n = 0;
        if (!u64(n) || n > MAX_FIELD / 16) return false;
        out.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string k, v;
            if (!str(k) || !str(v)) return false;
            out.emplace_back(std::move(k), std::move(v));
        }
        return true;
    }

private:
    bool wait_readable() {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::min<std::int64_t>(left.count() + 1, 60000)));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    int fd_;
    std::optional<Clock::time_point> deadline_;
    bool timed_out_ = false;
};

std::string encode_request(const HttpRequest& r) {
    std::string out;
    put_str(out, r.method);
    put_str(out, r.url);
    put_headers(out, r.headers);
    put_str(out, r.body);
    put_u64(out, std::uint64_t(r.timeout.count()));
    put_u64(out, std::uint64_t(r.connect_timeout.count()));
    put_u64(out, r.follow_redirects ? 1 : 0);
    put_u64(out, r.max_body_bytes);
    put_u64(out, r.sink ? 1 : 0);
    return out;
}

bool decode_request(Reader& in, HttpRequest& r, bool& streamed) {
    std::uint64_t timeout = 0, connect = 0, follow = 0, sink = 0;
    if (!in.str(r.method) || !in.str(r.url) || !in.headers(r.headers) || !in.str(r.body) || !in.u64(timeout) ||
        !in.u64(connect) || !in.u64(follow) || !in.u64(r.max_body_bytes) || !in.u64(sink))
        return false;
    r.timeout = std::chrono::milliseconds(std::int64_t(timeout));
    r.connect_timeout = std::chrono::milliseconds(std::int64_t(connect));
    r.follow_redirects = follow != 0;
    streamed = sink != 0;
    return true;
}

HttpError unavailable(std::string_view why) {
    return HttpError{HttpFailure::Other, "the HTTP client isn't available: " + std::string(why), 0};
}

}  // namespace

int serve_http_helper(int in, int out) {
    Reader reader(in, std::nullopt);
    HttpRequest req;
    bool streamed = false;
    if (!decode_request(reader, req, streamed)) return 2;
    if (streamed) {
        req.sink = [&](std::string_view piece) {
            std::string frame(1, PIECE);
            put_str(frame, piece);
            if (!write_all_fd(out, frame)) return false;
            std::uint8_t go_on = 0;
            return reader.u8(go_on) && go_on == 1;
        };
    }
    auto sent = http_send(req);
    std::string frame;
    if (sent) {
        frame.push_back(REPLY);
        put_u64(frame, std::uint64_t(sent->status));
        put_str(frame, sent->body);
        put_headers(frame, sent->headers);
        put_str(frame, sent->effective_url);
    } else {
        frame.push_back(FAILURE);
        put_u64(frame, std::uint64_t(sent.error().kind));
        put_str(frame, sent.error().detail);
        put_u64(frame, std::uint64_t(sent.error().status));
    }
    (void)write_all_fd(out, frame);
    return 0;
}

std::expected<HttpResponse, HttpError> http_send_through_helper(const HttpRequest& request,
                                                                std::optional<Child> helper,
                                                                std::chrono::milliseconds grace) {
    if (!helper || helper->stdin_fd() < 0 || helper->stdout_fd() < 0)
        return std::unexpected(unavailable("couldn't start its process"));
    // The helper is stopped on every way out but a whole answer; dropping it reaps it.
    auto broken = [&](HttpError e) {
        helper->kill();
        return std::unexpected(std::move(e));
    };
    if (!helper->write_stdin(encode_request(request))) return broken(unavailable("its process ended without an answer"));
    if (!request.sink) helper->close_stdin();

    const auto deadline = Clock::now() + request.timeout + grace;
    Reader reader(helper->stdout_fd(), deadline);
    auto lost = [&] {
        return broken(reader.timed_out() ? HttpError{HttpFailure::Timeout, "the HTTP client's process didn't answer in time", 0}
                                         : unavailable("its process ended without an answer"));
    };
    for (;;) {
        std::uint8_t tag = 0;
        if (!reader.u8(tag)) return lost();
        if (tag == PIECE && request.sink) {
            std::string piece;
            if (!reader.str(piece)) return lost();
            const char go_on = request.sink(piece) ? 1 : 0;
            // A helper gone under this write shows as a missing answer on the next read.
            (void)helper->write_stdin(std::string_view(&go_on, 1));
        } else if (tag == REPLY) {
            HttpResponse resp;
            std::uint64_t status = 0;
            if (!reader.u64(status) || !reader.str(resp.body) || !reader.headers(resp.headers) ||
                !reader.str(resp.effective_url))
                return lost();
            resp.status = long(status);
            return resp;
        } else if (tag == FAILURE) {
            HttpError e;
            std::uint64_t kind = 0, status = 0;
            if (!reader.u64(kind) || !reader.str(e.detail) || !reader.u64(status)) return lost();
            if (kind > std::uint64_t(HttpFailure::Other)) return broken(unavailable("its process answered garbage"));
            e.kind = HttpFailure(kind);
            e.status = long(status);
            return std::unexpected(std::move(e));
        } else {
            return broken(unavailable("its process answered garbage"));
        }
    }
}

}  // namespace veltrane
