// Ed25519 verification with OpenSSL, inside the module "veltrane-verify".
#include <openssl/evp.h>

#include "update/verify_internal.h"

namespace veltrane {

namespace {

// Checks the signature over the whole message in one call and returns an empty status only when it
// matches. The key object is freed on each path that follows its creation.
Status engine_verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                             std::string_view mismatch_message) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    if (!key) return fail("the verifying key is not a valid Ed25519 public key");
    if (signature.size() != 64) {
        EVP_PKEY_free(key);
        return failf("signature error: an Ed25519 signature is 64 bytes, not {}", signature.size());
    }
    // No digest is named because Ed25519 does its own hashing, and OpenSSL offers it only as a
    // one-shot call. Only 1 is success: a mismatch gives 0 and other errors may be negative, so
    // testing for non-zero would accept them. Freeing a null context is allowed.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (!ok) return fail(std::string(mismatch_message));
    return {};
}

// Plain views and an int cross the module's border, and the status is turned into them here.
int verify(PluginView public_key, PluginView signature, PluginView message, PluginView mismatch_message,
           PluginBytes* error) noexcept {
    return plugin_status_answer(error, [&] {
        return engine_verify_ed25519(plugin_view_text(public_key), plugin_view_text(signature), plugin_view_text(message),
                                     plugin_view_text(mismatch_message));
    });
}

}  // namespace

}  // namespace veltrane

// C linkage keeps the name unmangled for lookup by name. The table is static, so the pointer stays
// valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const veltrane::VerifyApi* veltrane_verify_api() {
    static const veltrane::VerifyApi api{veltrane::verify};
    return &api;
}
