/*
 * Posts PNG bytes to the service and turns its JSON reply into a link or an error text. One
 * identity goes out with the request, either the account's token or the device header, and that
 * choice is kept because it decides how a 401 is read later. The reply is then checked in steps:
 * transport, JSON, status, and last the shape of the body.
 */
#include "service/upload.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "service/connection.h"

namespace veltrane {

const char* const kSignedOutUploadText = "You're signed out. Sign in again: tray icon → Settings → Account.";

Result<UploadResult> upload_png(std::string_view png, const Account& account, bool quick) {
    const std::string_view token = trim_ws(account.token);
    const bool with_token = !quick && !token.empty();

    auto req = service_request("POST", service_base_url(account.server) + "/api/images", service_timeouts::upload);
    req.body = std::string(png);
    req.headers.emplace_back("content-type", "image/png");
    if (with_token) with_bearer_token(req, token);
    else with_device_header(req, device_fingerprint());

    auto resp = send_service_request(account.server, req);
    if (!resp) return std::unexpected(resp.error());
    const auto status = static_cast<std::uint16_t>(resp->status);
    // Parsed before the status is looked at, so a reply that isn't JSON gives the unexpected-reply
    // error whatever its status was.
    auto json = parse_json(resp->body);
    if (!json) return fail(unexpected_reply_error(status, json.error().message()));

    if (std::getenv("VELTRANE_DEBUG")) {
        std::string line = "Veltrane server reply: " +
                           json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    // A 401 means a lapsed sign-in only if a token was sent; with the device header it falls
    // through to the server's own error.
    if (status == 401 && with_token) return fail(kSignedOutUploadText);
    if (status < 200 || status > 299) return fail(server_error_from_reply(status, *json));

    if (json->is_object()) {
        auto url = json->find("url");
        if (url != json->end() && url->is_string()) {
            // A missing or non-boolean "quick" counts as false and doesn't fail the upload.
            auto q = json->find("quick");
            return UploadResult{url->get<std::string>(), q != json->end() && q->is_boolean() && q->get<bool>()};
        }
    }
    return fail("the server didn't send a link");
}

}  // namespace veltrane
