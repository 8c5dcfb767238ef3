/*
 * Turns minisign key and signature texts into fixed-size byte arrays and checks Ed25519 signatures
 * with libsodium. Both parsers accept the plain file text or its base64 form, split it into lines
 * and cut the decoded bytes at fixed offsets. The verify functions look at the prehashed flag to
 * decide which bytes were signed, the data itself or its BLAKE2b-512 digest, and hand them to one
 * shared check. Failures come back as error results with a message for the user.
 */
#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "util/input_file.h"

namespace zx {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is the comment exactly as the global
// signature covers it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium must be initialised once before its functions are used; later calls are cheap.
void sodium_ready() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const bool ok = sodium_init() >= 0;
    (void)ok;
}

Result<std::string> base64_decode(std::string_view text) {
    // Four base64 characters give three bytes, and the 3 spare bytes cover the division rounding
    // down. The 56 characters of a 42-byte key record give a buffer of 45, cut to 42 at the end.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Blanks and line ends are skipped. Decoding stops at the first other character outside the
    // alphabet, so `end` must have reached the end of the text for the input to count as base64.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return make_error("base64 invalide");
    out.resize(len);
    return out;
}

// The lines are views into `text`, which must outlive them: both parsers keep the file text in a
// local for that. A final newline adds no empty line, so "a\r\nb\n" gives "a" and "b", and an
// empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The configuration and the update manifest carry the minisign files as base64 text; the
// files themselves start with their untrusted-comment line.
Result<std::string> file_text(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    // Base64 has no ":" in its alphabet, so encoded text can't be taken for a plain file here.
    if (text.starts_with(kUntrustedPrefix)) return std::string(text);
    return base64_decode(text);
}

}  // namespace

std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id) {
    std::string out;
    // The test comes before the decrement because an unsigned index can't go below zero; the body
    // sees 7 down to 0. The bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    for (size_t i = key_id.size(); i-- > 0;) out += fmt::format("{:02X}", key_id[i]);
    return out;
}

Result<MinisignPublicKey> minisign_parse_public_key(std::string_view text) {
    sodium_ready();
    auto fail = [](std::string_view why) {
        return make_error(fmt::format("Clé publique de mise à jour invalide : {}", why));
    };
    auto file = file_text(text);
    if (!file) return fail(file.error());
    auto lines = split_lines(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail("format inattendu");
    auto raw = base64_decode(lines[1]);
    if (!raw) return fail(raw.error());
    // The exact length of 42 keeps the copies below inside the buffer: the id is bytes 2 to 9, the
    // key bytes 10 to 41.
    if (raw->size() != 2 + 8 + 32) return fail("longueur de clé inattendue");
    if (raw->compare(0, 2, "Ed") != 0) return fail("algorithme inconnu");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> minisign_parse_signature(std::string_view text) {
    sodium_ready();
    auto fail = [](std::string_view why) {
        return make_error(fmt::format("Signature de la mise à jour invalide : {}", why));
    };
    auto file = file_text(text);
    if (!file) return fail(file.error());
    auto lines = split_lines(*file);
    // The line count is tested first, since the same condition goes on to read lines[2].
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail("format inattendu");
    auto raw = base64_decode(lines[1]);
    if (!raw) return fail(raw.error());
    if (raw->size() != 2 + 8 + 64) return fail("longueur de signature inattendue");
    MinisignSignature sig;
    // The two algorithm names differ only in the case of the second letter, so the comparison must
    // stay case-sensitive. "Ed" leaves prehashed at false.
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return fail("algorithme inconnu");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Copied into a string, because the line is a view into the local file text.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global) return fail(global.error());
    if (global->size() != 64) return fail("longueur de la signature globale inattendue");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

namespace {

// The checks shared by both ways of reading the signed data: `signed_message` is the file's
// digest ("ED") or the file itself ("Ed").
Result<void> verify_signed(const MinisignPublicKey& key, const MinisignSignature& sig,
                           const unsigned char* signed_message, size_t len) {
    // A different key id ends the check early and lets the message name both keys. A matching id
    // proves nothing by itself: both signature checks still follow.
    if (sig.key_id != key.key_id)
        return make_error(fmt::format("Signature de la mise à jour refusée : signée par la clé {}, clé {} attendue",
                                      minisign_key_id_text(sig.key_id), minisign_key_id_text(key.key_id)));
    if (crypto_sign_verify_detached(sig.signature.data(), signed_message, len, key.key.data()) != 0)
        return make_error("Signature de la mise à jour refusée : le fichier ne correspond pas à sa signature");
    // Rebuilds the message of the global signature: the 64 signature bytes followed directly by
    // the comment. A comment of 10 bytes gives 74.
    std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return make_error("Signature de la mise à jour refusée : commentaire de confiance altéré");
    return {};
}

}  // namespace

Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    sodium_ready();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!sig.prehashed) return verify_signed(key, sig, bytes, data.size());
    // The digest is 64 bytes long and unkeyed. The length enters into the BLAKE2b computation, so
    // a shorter one would not be a prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    return verify_signed(key, sig, digest.data(), digest.size());
}

Result<void> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& file, uint64_t max_legacy_bytes) {
    sodium_ready();
    InputFile opened(file);
    std::istream& in = opened.stream();
    if (!in) return make_error(fmt::format("Lecture de la mise à jour impossible : {}", std::strerror(errno)));
    if (!sig.prehashed) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (ec) return make_error(fmt::format("Lecture de la mise à jour impossible : {}", ec.message()));
        // Tested before the buffer is allocated, so an oversized file costs no memory.
        if (size > max_legacy_bytes) return make_error("Signature de la mise à jour refusée : fichier trop volumineux");
        std::string data(size, '\0');
        if (!in.read(data.data(), static_cast<std::streamsize>(size)))
            return make_error("Lecture de la mise à jour impossible : fichier tronqué");
        return verify_signed(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually falls short and puts the stream in a failed state, yet its bytes
        // count. A file of 100000 bytes comes as 65536 and then 34464.
        auto n = in.gcount();
        if (n > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<size_t>(n));
    }
    // Reaching the end also sets the fail bit, so only bad() tells a read error from a normal end.
    if (in.bad()) return make_error("Lecture de la mise à jour impossible : erreur de lecture");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verify_signed(key, sig, digest.data(), digest.size());
}

}  // namespace zx
