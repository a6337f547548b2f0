/*
 * Builds the service requests about one account and sends them through the shared service
 * connection code. Each function stops early on an empty token, so no request with an empty bearer
 * token goes out.
 */
#include "service/account.h"

#include "service/connection.h"

namespace veltrane {

Result<AccountInfo> fetch_account_info(const Account& account) {
    if (account.token.empty()) return fail("not signed in");
    auto req = service_request("GET", service_base_url(account.server) + "/api/me", service_timeouts::account);
    with_bearer_token(req, account.token);
    with_device_header(req, device_fingerprint());

    // A status outside 200 to 299 already comes back as an error here, so the email is looked up
    // only in a successful reply.
    auto json = send_service_json_request(account.server, req);
    if (!json) return std::unexpected(json.error());
    auto email = json_required_string(*json, "email");
    if (!email) return std::unexpected(email.error());
    return AccountInfo{std::move(*email)};
}

void refresh_account_task() {
    const Config config = config_or_default(load_config());
    if (!config.account.token.empty()) (void)fetch_account_info(config.account);
}

void sign_out_device(const Account& account) {
    if (account.token.empty()) return;
    auto req = service_request("DELETE", service_base_url(account.server) + "/api/devices/current",
                               service_timeouts::sign_out);
    with_bearer_token(req, account.token);
    (void)send_service_request(account.server, req);
}

}  // namespace veltrane
