/*
 * Keeps the signed-in session in one locked slot, checks access tokens, and passes events and log
 * lines to the callbacks given in the options. A session enters through set_session, which
 * verifies the token, works out an expiry and installs the result; readers then take copies with
 * snapshot until clear empties the slot. The token functions split the text at its dots and decode
 * the pieces with libsodium, which the AuthService constructor initialises, so a service should
 * exist before tokens are checked.
 */
#include "auth/auth_service.h"

#include <sodium.h>

#include <fmt/format.h>
#include <iostream>
#include <vector>

#include "auth/auth_build_config.h"
#include "util/json.h"

namespace zx {

std::string_view auth_builtin_token_pubkey() { return kBuiltinAccountTokenPubkey; }

AuthService::AuthService(AuthServiceOptions options) : m_options(std::move(options)) {
    // A repeated call returns 1, not a negative value, so building several services in one process
    // is fine.
    if (sodium_init() < 0) std::abort();  // the library cannot work without it
}

void AuthService::emit(const std::string& event, const std::string& payload) {
    if (m_options.emit) m_options.emit(event, payload);
}

void AuthService::emit_value(const std::string& event, const json& payload) {
    if (m_options.emit_value) m_options.emit_value(event, payload);
}

void AuthService::log(const std::string& line) {
    if (m_options.log)
        m_options.log(line);
    else
        std::cerr << line << std::endl;
}

void AuthService::install(AuthSession session) {
    std::lock_guard guard(m_slot_lock);
    m_session = std::move(session);
}

void AuthService::clear() {
    std::lock_guard guard(m_slot_lock);
    m_session.reset();
}

std::optional<AuthSession> AuthService::snapshot() const {
    std::lock_guard guard(m_slot_lock);
    // The copy is made before the guard releases the lock, so it cannot mix two sessions.
    return m_session;
}

AuthResult<void> set_session(AuthService& service, const IssuedSession& issued, std::string device_fp) {
    ZX_TRY_VOID(jwt_verify(issued.access_token, service.token_pubkey_hex()));
    AuthSession session;
    session.access_token = issued.access_token;
    session.user = issued.user;
    session.install_secret = issued.install_secret;
    session.device_fp = std::move(device_fp);
    // The clock gives milliseconds while exp is in seconds, hence the division: 1700000000000
    // becomes 1700000000, and the fallback expiry is 1700604800.
    if (auto exp = jwt_exp(issued.access_token))
        session.expires_at = *exp;
    else
        session.expires_at = service.runtime().clock().now_unix_ms() / 1000 + kSessionFallbackLifetime;
    service.install(std::move(session));
    return {};
}

void auth_session_clear(AuthService& service) { service.clear(); }

std::optional<AuthSession> auth_session_snapshot(const AuthService& service) { return service.snapshot(); }

namespace {

// base64url without padding (a "=" is refused), the whole text.
Result<std::string> b64url_decode(std::string_view text) {
    // Decoding never yields more bytes than there are characters (four give three), so this size
    // suffices; it is trimmed to len at the end.
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                               nullptr, &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // When given an end pointer, libsodium stops at a foreign character without failing, so the
    // position must be compared too. "QUJD=" decodes "ABC" but stops at 4 of 5 and is refused.
    if (rc != 0 || end != text.data() + text.size()) {
        size_t at = end ? static_cast<size_t>(end - text.data()) : 0;
        return make_error(fmt::format("base64url sans remplissage invalide (position {})", at));
    }
    out.resize(len);
    return out;
}

// Empty pieces are kept: "a..c" gives three parts and an empty token gives one. The parts are
// views, so the token's text must outlive them.
std::vector<std::string_view> split_dots(std::string_view token) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

AuthResult<void> jwt_verify(std::string_view token, std::string_view pubkey_hex) {
    if (pubkey_hex.size() % 2 != 0 || pubkey_hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return AuthError::internal("pubkey hex: chiffres hexadécimaux attendus, en nombre pair");
    if (pubkey_hex.size() != 2 * crypto_sign_PUBLICKEYBYTES)
        return AuthError::internal(fmt::format("pubkey: taille {} (attendu 32)", pubkey_hex.size() / 2));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // The result can be ignored because the digits and the length were checked above.
    sodium_hex2bin(pk, sizeof pk, pubkey_hex.data(), pubkey_hex.size(), nullptr, nullptr, nullptr);
    if (crypto_core_ed25519_is_valid_point(pk) != 1)
        return AuthError::internal("verifying key: point Ed25519 invalide");

    auto parts = split_dots(token);
    if (parts.size() != 3) return AuthError::invalid_response("jwt: format invalide (attendu 3 segments)");

    auto header_bytes = b64url_decode(parts[0]);
    if (!header_bytes) return AuthError::invalid_response("jwt header b64: " + header_bytes.error());
    auto header = parse_json(*header_bytes);
    if (!header) return AuthError::invalid_response("jwt header json: " + header.error());
    std::string alg;
    if (header->is_object())
        if (auto it = header->find("alg"); it != header->end() && it->is_string()) alg = it->get<std::string>();
    // A missing or non-string alg leaves the text empty and is refused here too, so the header
    // cannot select another algorithm.
    if (alg != "EdDSA") return AuthError::invalid_response("jwt: alg attendu EdDSA, reçu " + alg);

    auto sig = b64url_decode(parts[2]);
    if (!sig) return AuthError::invalid_response("jwt sig b64: " + sig.error());
    // Must precede the verification, which reads 64 bytes whatever the string's length.
    if (sig->size() != crypto_sign_BYTES)
        return AuthError::invalid_response(fmt::format("jwt sig: taille {} (attendu 64)", sig->size()));

    // The signed bytes: header, ".", payload, exactly as they appear in the token.
    size_t signed_len = parts[0].size() + 1 + parts[1].size();
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                    reinterpret_cast<const unsigned char*>(token.data()), signed_len, pk) != 0)
        return AuthError::invalid_response("jwt: signature invalide (signature Ed25519 refusée)");
    return {};
}

// Each failure gives nothing instead of an error, and set_session then uses the fallback lifetime.
std::optional<uint64_t> jwt_exp(std::string_view token) {
    auto parts = split_dots(token);
    if (parts.size() != 3) return std::nullopt;
    auto payload_bytes = b64url_decode(parts[1]);
    if (!payload_bytes) return std::nullopt;
    auto payload = parse_json(*payload_bytes);
    if (!payload || !payload->is_object()) return std::nullopt;
    auto it = payload->find("exp");
    if (it == payload->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

}  // namespace zx
