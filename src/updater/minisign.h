#pragma once
// Verification of minisign signatures, the format in which releases of the program are signed.
//
// A public key is the minisign public-key file (an untrusted-comment line, then one base64 line
// holding the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key); the program carries
// it as the base64 text of that whole file. A signature is the minisign signature file: an
// untrusted comment, the base64 signature line (algorithm, key id, 64-byte signature), the
// trusted-comment line and the base64 global signature, which covers the signature bytes
// followed by the trusted comment so that the comment cannot be changed either. Releases also
// carry the signature as the base64 text of that file.
//
// Two algorithms are accepted: "ED" signs the BLAKE2b-512 digest of the file (what current
// minisign makes by default) and "Ed", the legacy form, signs the file's bytes themselves.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// Reads the text of a minisign public-key file, or the base64 text that encodes such a file
// (as the build configuration holds it).
Result<MinisignPublicKey> minisign_parse_public_key(std::string_view text);

// Reads the text of a minisign signature file, or the base64 text that encodes it.
Result<MinisignSignature> minisign_parse_signature(std::string_view text);

// Checks `signature` over `data` with `key`: the key id, the file signature and the global
// signature over the trusted comment must all match.
Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The same for a file on disk. Prehashed signatures read the file in pieces; a legacy signature
// needs the whole file in memory and is refused above `max_legacy_bytes`.
Result<void> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file, uint64_t max_legacy_bytes = 512ull << 20);

// The key id as minisign prints it (16 upper-case hexadecimal digits, last byte first).
std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace zx
