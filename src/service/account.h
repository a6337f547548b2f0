#pragma once
// The signed-in account: reading it, refreshing it in the background, signing this device out.
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace veltrane {

struct AccountInfo {
    std::string email;
    bool operator==(const AccountInfo&) const = default;
};

// GET {base}/api/me with the token as stored and the device header; "not signed in" without
// contacting the service when the token is empty.
Result<AccountInfo> fetch_account_info(const Account& account);

// Thread body: reads the settings and, when a token is stored, asks for the account and drops
// the answer.
void refresh_account_task();

// DELETE {base}/api/devices/current with the token; nothing is sent without a token and the
// outcome is ignored. Never fails.
void sign_out_device(const Account& account);

}  // namespace veltrane
