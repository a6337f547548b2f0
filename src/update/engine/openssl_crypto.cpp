// SHA-256, Base64 blocks and Ed25519 verification with OpenSSL, inside the module "veltrane-crypto".
#include <openssl/evp.h>

#include "update/update_crypto_internal.h"

namespace veltrane {
namespace {

// Returns a context that the caller must release with sha256_free, or null when OpenSSL can't set
// one up. Freeing a null context is allowed, so one path serves both failures.
void* sha256_begin() {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1) return md;
    EVP_MD_CTX_free(md);
    return nullptr;
}

void sha256_update(void* md, const void* bytes, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(md), bytes, size);
}

// Gives the 32 raw digest bytes, not hex, or an empty string on failure. The context is finished
// but not freed here.
std::string sha256_end(void* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(md), digest, &len) != 1) return "";
    return std::string(reinterpret_cast<const char*>(digest), len);
}

void sha256_free(void* md) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(md)); }

// Returns the count of bytes written, or -1 for bad input. Padding counts as zero bytes: "TQ=="
// gives 3, not 1, so the caller must drop the surplus itself.
int decode_base64_block(unsigned char* out, const unsigned char* in, int size) { return EVP_DecodeBlock(out, in, size); }

// The key length is passed as a fixed 32, so public_key must hold at least that many bytes. A
// wrong signature and a failed setup both end in mismatch_message.
Status verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                      std::string_view mismatch_message) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    if (!key) return fail("the verifying key is not a valid Ed25519 public key");
    if (signature.size() != 64) {
        EVP_PKEY_free(key);
        return failf("signature error: an Ed25519 signature is 64 bytes, not {}", signature.size());
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so the digest argument stays null and the whole message goes in
    // one call; OpenSSL offers no piecewise update for it.
    bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (!ok) return fail(std::string(mismatch_message));
    return {};
}

}  // namespace
}  // namespace veltrane

extern "C" __attribute__((visibility("default"))) const veltrane::CryptoApi* veltrane_crypto_api() {
    // The initialisers are positional and must keep the field order of CryptoApi. Being static,
    // the table outlives the call that returns its address.
    static const veltrane::CryptoApi api{veltrane::sha256_begin, veltrane::sha256_update, veltrane::sha256_end,
                                         veltrane::sha256_free,  veltrane::decode_base64_block,
                                         veltrane::verify_ed25519};
    return &api;
}
