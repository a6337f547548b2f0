#pragma once
// Between verify_ed25519 and the module "veltrane-verify" that holds OpenSSL.
#include <string_view>

#include "base/error.h"

namespace veltrane {

struct VerifyApi {
    Status (*verify_ed25519)(std::string_view public_key, std::string_view signature, std::string_view message,
                             std::string_view mismatch_message);
};
inline constexpr const char* VERIFY_MODULE = "veltrane-verify";
inline constexpr const char* VERIFY_ENTRY = "veltrane_verify_api";

}  // namespace veltrane
