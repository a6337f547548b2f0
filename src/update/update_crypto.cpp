#include "update/update_crypto.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>

namespace veltrane {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) panic("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_->md); }

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return failf("couldn't open {}", file.string());
    Sha256 sha;
    std::array<char, 8192> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        sha.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return failf("couldn't read {}", file.string());
    return sha.hex_digest();
}

Result<std::string> decode_base64(std::string_view text) {
    auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    if (text.size() % 4 != 0) return failf("invalid Base64: length {} is not a multiple of 4", text.size());
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
        } else if (padding > 0 || !in_alphabet(c)) {
            return failf("invalid Base64: unexpected byte 0x{:02x} at offset {}", static_cast<unsigned char>(c), i);
        }
    }
    if (padding == 1 && text.back() != '=') return fail("invalid Base64 padding");
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return fail("invalid Base64");
    // EVP_DecodeBlock counts the padding as output bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

Status verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                      std::string_view mismatch_message) {
    if (public_key.size() != 32) return fail("bad key");
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    if (!key) return fail("the verifying key is not a valid Ed25519 public key");
    if (signature.size() != 64) {
        EVP_PKEY_free(key);
        return failf("signature error: an Ed25519 signature is 64 bytes, not {}", signature.size());
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    if (!ok) return fail(std::string(mismatch_message));
    return {};
}

}  // namespace veltrane
