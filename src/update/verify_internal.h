#pragma once
// Between verify_ed25519 and the module "veltrane-verify" that holds OpenSSL (C data only, see
// base/plugin.h).
#include "base/plugin.h"

namespace veltrane {

struct VerifyApi {
    // 0 when `signature` is the key's over `message`; else 1 with the error in *error (a
    // mismatch gives `mismatch_message`).
    int (*verify_ed25519)(PluginView public_key, PluginView signature, PluginView message, PluginView mismatch_message,
                          PluginBytes* error);
};
inline constexpr const char* VERIFY_MODULE = "veltrane-verify";
inline constexpr const char* VERIFY_ENTRY = "veltrane_verify_api";

}  // namespace veltrane
