#include "update/update_crypto.h"

#include <array>
#include <fstream>

#include "base/plugin.h"
#include "update/update_crypto_internal.h"

namespace veltrane {

namespace {

Result<const CryptoApi*> crypto() { return plugin_api<CryptoApi>(CRYPTO_MODULE, CRYPTO_ENTRY); }

}  // namespace

struct Sha256::Ctx {
    const CryptoApi* api = nullptr;
    void* md = nullptr;
    std::optional<Error> error;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    auto api = crypto();
    if (!api) {
        ctx_->error = api.error().context("SHA-256 is not available");
        return;
    }
    ctx_->api = *api;
    ctx_->md = ctx_->api->sha256_begin();
    if (!ctx_->md) panic("SHA-256 is not available");
}

Sha256::~Sha256() {
    if (ctx_->md) ctx_->api->sha256_free(ctx_->md);
}

const std::optional<Error>& Sha256::error() const { return ctx_->error; }

void Sha256::update(std::string_view bytes) {
    if (ctx_->md && !bytes.empty()) ctx_->api->sha256_update(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    if (!ctx_->md) return "";
    const std::string digest = ctx_->api->sha256_end(ctx_->md);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return failf("couldn't open {}", file.string());
    Sha256 sha;
    if (sha.error()) return fail(*sha.error());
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
    auto api = crypto();
    if (!api) return fail(api.error().context("couldn't decode Base64"));
    std::string out(text.size() / 4 * 3, '\0');
    int n = (*api)->decode_base64_block(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return fail("invalid Base64");
    // EVP_DecodeBlock counts the padding as output bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

Status verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message,
                      std::string_view mismatch_message) {
    if (public_key.size() != 32) return fail("bad key");
    auto api = crypto();
    if (!api) return fail(api.error().context("couldn't verify the signature"));
    return (*api)->verify_ed25519(public_key, signature, message, mismatch_message);
}

}  // namespace veltrane
