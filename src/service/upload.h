#pragma once
// Uploading a PNG to the service and getting its link back.
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace veltrane {

struct UploadResult {
    std::string url;
    bool quick = false;  // the service stored it as a quick link
    bool operator==(const UploadResult&) const = default;
};

// "You're signed out. Sign in again: tray icon → Settings → Account."
extern const char* const kSignedOutUploadText;

// POST {base}/api/images with the bytes unchanged. The account's token (trimmed) is sent when
// `quick` is false and it is not blank; otherwise only the device header, so that the service
// makes a quick link. With VELTRANE_DEBUG set, every JSON reply is printed to standard error.
Result<UploadResult> upload_png(std::string_view png, const Account& account, bool quick = false);

}  // namespace veltrane
