#pragma once
// Between http_send and the module "veltrane-net" that holds libcurl.
#include "net/http.h"

namespace veltrane {

struct HttpApi {
    std::expected<HttpResponse, HttpError> (*send)(const HttpRequest& request);
};
inline constexpr const char* NET_MODULE = "veltrane-net";
inline constexpr const char* NET_ENTRY = "veltrane_net_api";

std::expected<HttpResponse, HttpError> engine_http_send(const HttpRequest& request);

}  // namespace veltrane
