#pragma once
// SHA-256, strict standard Base64 and Ed25519 verification (OpenSSL, in a module of its own) for the
// updater.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltrane {

// A running SHA-256 digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far as 64 lowercase hexadecimal digits; ends the digest.
    std::string hex_digest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// The SHA-256 of a file's content, read 8192 bytes at a time, as lowercase hexadecimal.
Result<std::string> sha256_file_hex(const std::filesystem::path& file);

// Standard Base64 (RFC 4648, "+" and "/", "=" padding required); anything else is refused.
Result<std::string> decode_base64(std::string_view text);

// Verifies an Ed25519 signature. The errors are "bad key" (not 32 bytes), the verifier's own
// errors for a key it refuses or a signature that is not 64 bytes, and `mismatch_message` when
// the signature does not verify.
Status verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                      std::string_view mismatch_message);

}  // namespace veltrane
