#pragma once
// Between the updater's digests and signatures and the module "veltrane-crypto" that holds
// OpenSSL's libcrypto (a megabyte and a half of a process's memory once loaded, and needed only
// when an update is checked or downloaded).
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

struct CryptoApi {
    // A running SHA-256; nullptr when it cannot be set up.
    void* (*sha256_begin)();
    void (*sha256_update)(void* digest, const void* bytes, std::size_t size);
    // The digest's bytes; ends it (it is freed by sha256_free all the same).
    std::string (*sha256_end)(void* digest);
    void (*sha256_free)(void* digest);
    // EVP_DecodeBlock of checked Base64: the bytes written, padding counted; negative on failure.
    int (*decode_base64_block)(unsigned char* out, const unsigned char* in, int size);
    Status (*verify_ed25519)(std::string_view public_key, std::string_view signature, std::string_view message,
                             std::string_view mismatch_message);
};
inline constexpr const char* CRYPTO_MODULE = "veltrane-crypto";
inline constexpr const char* CRYPTO_ENTRY = "veltrane_crypto_api";

}  // namespace veltrane
