/*
 * Runs one HTTP request across two processes joined by pipes. The caller's side writes the
 * request's head and body to the child and then loops on the child's output; the child's side
 * decodes them, calls http_send and writes one closing outcome. For a streamed request the two
 * take turns: a PIECE frame goes one way and one answer byte comes back, so the transfer waits
 * until the caller's sink has decided. Both sides read through FdReader, but the caller alone
 * gives it a deadline.
 */
#include "net/http_helper.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files.h"
#include "net/http_wire.h"

namespace veltrane {

namespace {

using Clock = std::chrono::steady_clock;
using namespace http_wire;

// Reads from a descriptor, up to an optional deadline.
class FdReader : public Reader {
public:
    FdReader(int fd, std::optional<Clock::time_point> deadline) : fd_(fd), deadline_(deadline) {}

    bool timed_out() const { return timed_out_; }

    // Fills all n bytes or returns false; end of file, a read error and a passed deadline look
    // alike here, and timed_out() tells the last one apart. A pipe may give less than was asked:
    // with n = 8 and a first read of 3, p moves on by 3 and the loop asks for the other 5.
    bool bytes(void* into, std::size_t n) override {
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

private:
    bool wait_readable() {
        for (;;) {
            // Worked out anew on each turn, so interrupted or capped polls never push the deadline
            // back.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) {
                timed_out_ = true;
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            // The cast above drops fractions, so one millisecond is added to keep poll from waking
            // just short of the deadline. With 90000 ms left the wait is cut to 60000 and the loop
            // goes round again.
            const int r = ::poll(&p, 1, int(std::min<std::int64_t>(left.count() + 1, 60000)));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    int fd_;
    std::optional<Clock::time_point> deadline_;
    bool timed_out_ = false;
};

HttpError unavailable(std::string_view why) {
    return HttpError{HttpFailure::Other, "the HTTP client isn't available: " + std::string(why), 0};
}

}  // namespace

int serve_http_helper(int in, int out) {
    FdReader reader(in, std::nullopt);
    HttpRequest req;
    bool streamed = false;
    if (!read_request_head(reader, req, streamed) || !reader.str(req.body)) return 2;
    if (streamed) {
        req.sink = [&](std::string_view piece) {
            const std::string frame = encoded([&](Writer& w) {
                w.u8(PIECE);
                w.str(piece);
            });
            if (!write_all_fd(out, frame)) return false;
            std::uint8_t go_on = 0;
            return reader.u8(go_on) && go_on == 1;
        };
    }
    const Outcome sent = http_send(req);
    (void)write_all_fd(out, encoded([&](Writer& w) { put_outcome(w, sent); }));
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
    // The head, then the body as a text of its own: an upload is written from where it is.
    const std::string head = encoded([&](Writer& w) {
        put_request_head(w, request);
        w.u64(request.body.size());
    });
    if (!helper->write_stdin(head) || !helper->write_stdin(request.body))
        return broken(unavailable("its process ended without an answer"));
    // Without a sink nothing more is sent; with one the pipe stays open for the answer bytes.
    if (!request.sink) helper->close_stdin();

    // One deadline for the whole answer, started once the request is written and not renewed by
    // pieces: a time-out of 30000 ms and a grace of 10000 ms leave 40 seconds for everything.
    const auto deadline = Clock::now() + request.timeout + grace;
    FdReader reader(helper->stdout_fd(), deadline);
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
            // After a 0 the loop still goes on: the helper's http_send ends with its own error,
            // which arrives as the closing outcome.
            const char go_on = request.sink(piece) ? 1 : 0;
            // A helper gone under this write shows as a missing answer on the next read.
            (void)helper->write_stdin(std::string_view(&go_on, 1));
        } else if (tag == REPLY || tag == FAILURE) {
            Outcome outcome;
            switch (read_outcome_fields(char(tag), reader, outcome)) {
                case ReadOutcome::Ok: return outcome;
                case ReadOutcome::Short: return lost();
                case ReadOutcome::Garbage: return broken(unavailable("its process answered garbage"));
            }
        } else {
            return broken(unavailable("its process answered garbage"));
        }
    }
}

}  // namespace veltrane
