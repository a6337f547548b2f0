#pragma once
// Between http_send and the module "veltrane-net" that holds libcurl (C data only, see
// base/plugin.h): the request goes as its head (net/http_wire.h) with the body beside it, so an
// upload is not copied; the reply's body comes back through a callback, and the rest of the
// outcome encoded.
#include <string_view>

#include "base/plugin.h"
#include "net/http.h"

namespace veltrane {

extern "C" {
// Takes one piece of a streamed body; answers nonzero to go on, 0 to stop the transfer.
typedef int (*HttpSinkFunction)(void* context, PluginView piece);
}

struct HttpApi {
    // Performs the request whose head is `head` and whose body is `body`. With a `sink`, the
    // reply's body goes to it piece by piece (with `sink_context`) instead of into the reply.
    // Answers the outcome's bytes (REPLY or FAILURE), or {nullptr, 0} when the memory ran out.
    PluginBytes (*send)(PluginView head, PluginView body, HttpSinkFunction sink, void* sink_context);
};
inline constexpr const char* NET_MODULE = "veltrane-net";
inline constexpr const char* NET_ENTRY = "veltrane_net_api";

// The module's own: `request`'s body is ignored, `body` is sent.
std::expected<HttpResponse, HttpError> engine_http_send(const HttpRequest& request, std::string_view body);

}  // namespace veltrane
