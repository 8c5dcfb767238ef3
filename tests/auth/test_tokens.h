#pragma once
// Access tokens made in the test: an Ed25519 key pair made at test time, and compact tokens
// signed with it (or deliberately not quite).

#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

namespace zx::test {

inline std::string b64url(std::string_view data) {
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

struct TestTokenKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    TestTokenKey() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }

    std::string public_hex() const {
        char hex[2 * sizeof pk + 1];
        sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
        return hex;
    }

    // The raw signature of `header_b64 "." payload_b64`.
    std::string signature(std::string_view header_b64, std::string_view payload_b64) const {
        std::string input = std::string(header_b64) + "." + std::string(payload_b64);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(input.data()), input.size(), sk);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }

    // A compact token over the given header and payload JSON texts.
    std::string token(std::string_view header_json, std::string_view payload_json) const {
        std::string h = b64url(header_json), p = b64url(payload_json);
        return h + "." + p + "." + b64url(signature(h, p));
    }

    std::string token_with_payload(std::string_view payload_json) const {
        return token(R"({"alg":"EdDSA","typ":"JWT"})", payload_json);
    }
};

}  // namespace zx::test
