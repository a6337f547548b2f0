#pragma once
// The bytes that requests and their outcomes travel as: between http_send and the module
// "veltrane-net" (which may run on a C++ runtime of its own, see base/plugin.h), and between a
// caller and its helper process (net/http_helper.h), in base/wire.h's encoding; headers are a
// list of pairs.
//
// A request is its head (everything but the body, which the caller passes or sends after it);
// an outcome is REPLY with the response's fields or FAILURE with the error's.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/wire.h"
#include "net/http.h"

namespace veltrane::http_wire {

using Outcome = std::expected<HttpResponse, HttpError>;

// The tags that begin what a helper writes, and an outcome.
inline constexpr char PIECE = 'D';
inline constexpr char REPLY = 'R';
inline constexpr char FAILURE = 'E';

using wire::encoded;
using wire::encoded_bytes;
using wire::MemoryReader;
using wire::Reader;
using wire::Writer;

// The head of `request`; its last field says whether it has a sink.
void put_request_head(Writer& out, const HttpRequest& request) noexcept;
// A head back into `request` (all but its body and sink); `streamed` tells whether the sender
// had a sink.
bool read_request_head(Reader& in, HttpRequest& request, bool& streamed);

void put_outcome(Writer& out, const Outcome& outcome) noexcept;
// An outcome of a failure with `detail`, written without allocating (for out-of-memory paths).
void put_failure(Writer& out, HttpFailure kind, std::string_view detail, long status) noexcept;

enum class ReadOutcome { Ok, Short, Garbage };
// The fields that follow the tag `tag` (REPLY or FAILURE) into `outcome`.
ReadOutcome read_outcome_fields(char tag, Reader& in, Outcome& outcome);

}  // namespace veltrane::http_wire
