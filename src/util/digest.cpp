/*
 * Hashes a byte string with libsodium and spells the 32 digest bytes as 64 lowercase hexadecimal
 * characters and a terminator.
 */
#include "util/digest.h"

#include <sodium.h>

namespace zx {

std::string sha256_hex(std::string_view data) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

}  // namespace zx
