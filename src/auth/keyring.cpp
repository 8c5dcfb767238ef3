/*
 * Keeps the login's entries in the credential store as text and turns each store failure into a
 * Keyring error. The get, set and delete calls take no lock themselves; the three service-level
 * operations hold the keyring lock over their whole sequence of such calls, so clearing, saving a
 * session and creating the fingerprint never interleave with each other.
 */
#include "auth/keyring.h"

#include <sodium.h>

#include "credentials/credential_store.h"
#include "util/utf8.h"

namespace zx {

AuthResult<std::optional<std::string>> auth_keyring_get(CredentialStore& store, std::string_view entry) {
    auto value = store.read(entry);
    if (!value) return AuthError::keyring(value.error());
    // An absent entry skips the UTF-8 check and is returned as an empty optional, which is success
    // and not an error.
    if (*value && utf8_first_invalid(**value)) return AuthError::keyring("valeur stockée non UTF-8");
    return std::move(value).value();
}

AuthResult<void> auth_keyring_set(CredentialStore& store, std::string_view entry, std::string_view value) {
    auto written = store.write(entry, value);
    if (!written) return AuthError::keyring(written.error());
    return {};
}

AuthResult<void> auth_keyring_delete(CredentialStore& store, std::string_view entry) {
    auto removed = store.remove(entry);
    if (!removed) return AuthError::keyring(removed.error());
    return {};
}

void auth_keyring_clear(AuthService& service) {
    std::lock_guard guard(service.keyring_lock());
    for (auto entry : {kRefreshTokenEntry, kRecoveryTokenEntry, kInstallSecretEntry})
        (void)auth_keyring_delete(service.credentials(), entry);
}

AuthResult<void> auth_persist_session(AuthService& service, const IssuedSession& issued) {
    // Held across all the writes, so a concurrent auth_keyring_clear cannot delete some entries of
    // this session and leave the others.
    std::lock_guard guard(service.keyring_lock());
    CredentialStore& store = service.credentials();
    ZX_TRY_VOID(auth_keyring_set(store, kRefreshTokenEntry, issued.refresh_token));
    if (issued.recovery_token) ZX_TRY_VOID(auth_keyring_set(store, kRecoveryTokenEntry, *issued.recovery_token));
    ZX_TRY_VOID(auth_keyring_set(store, kInstallSecretEntry, issued.install_secret));
    return {};
}

AuthResult<std::string> auth_device_fingerprint(AuthService& service) {
    // The lock spans the read and the write: without it two first callers could each draw a
    // fingerprint, and one would go on using a value that the other had overwritten in the store.
    std::lock_guard guard(service.keyring_lock());
    CredentialStore& store = service.credentials();
    auto stored = ZX_TRY(auth_keyring_get(store, kDeviceFingerprintEntry));
    if (stored) return std::move(*stored);
    // libsodium's randombytes reads the kernel's random source and ends the process rather
    // than answer without it, so there is no failure to report here.
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // Two digits per byte plus the terminating NUL that sodium_bin2hex writes: 65 chars for 32
    // bytes, of which the string below takes 64.
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string fingerprint(hex, 2 * sizeof raw);
    ZX_TRY_VOID(auth_keyring_set(store, kDeviceFingerprintEntry, fingerprint));
    return fingerprint;
}

}  // namespace zx
