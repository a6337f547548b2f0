#pragma once
// Requests sent by a helper process: a long-lived process (the tray) hands each request to a
// short-lived copy of its program, which loads the HTTP client, performs the request and ends,
// so that the client's libraries are never mapped in the long-lived one.
//
// Over the helper's standard input the request goes first; its standard output then carries the
// body in pieces (only when the request has a sink: each piece is answered on standard input with
// one byte, 1 to go on, 0 to stop, as the sink said) and last the reply or the error, exactly as
// http_send gave them in the helper.
#include <chrono>
#include <optional>
#include <string_view>

#include "base/process.h"
#include "net/http.h"

namespace veltrane {

// The flag that makes a copy of the program the helper (when its standard input is a pipe).
inline constexpr std::string_view HTTP_HELPER_FLAG = "--http-request";

// How long past the request's own time-out a helper may stay silent before it is stopped.
inline constexpr std::chrono::milliseconds HTTP_HELPER_GRACE{10000};

// The helper's side: reads one request from `in`, sends it with http_send and writes the outcome
// to `out`. Returns the process's exit status: 0, or 2 when no whole request could be read.
int serve_http_helper(int in, int out);

// The caller's side, with a started helper (standard input and output piped; nothing when it
// could not be started). Blocks until the answer: never call it on a thread that must not wait.
// A helper that cannot be started, ends without an answer or answers garbage gives an error of
// kind Other ("the HTTP client isn't available: …", as when the client cannot be loaded); one
// silent for longer than the request's time-out and `grace` is stopped and gives a Timeout.
std::expected<HttpResponse, HttpError> http_send_through_helper(const HttpRequest& request,
                                                                std::optional<Child> helper,
                                                                std::chrono::milliseconds grace = HTTP_HELPER_GRACE);

}  // namespace veltrane
