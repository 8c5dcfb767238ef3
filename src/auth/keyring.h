#pragma once
// The login's entries in the credential store, under the program's service name. Every call
// blocks (D-Bus): run them on the runtime's blocking pool. Every failure of the store but a
// missing entry is Keyring with the store's own description.

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.h"

namespace zx {

inline constexpr std::string_view kRefreshTokenEntry = "auth_refresh_token";
inline constexpr std::string_view kRecoveryTokenEntry = "auth_recovery_token";
inline constexpr std::string_view kInstallSecretEntry = "auth_install_secret";
inline constexpr std::string_view kDeviceFingerprintEntry = "auth_device_fp";

// The stored text, or nothing when the entry does not exist (a value that is not UTF-8 is
// Keyring).
AuthResult<std::optional<std::string>> auth_keyring_get(CredentialStore& store, std::string_view entry);
AuthResult<void> auth_keyring_set(CredentialStore& store, std::string_view entry, std::string_view value);
// An entry that does not exist counts as deleted.
AuthResult<void> auth_keyring_delete(CredentialStore& store, std::string_view entry);

// Deletes the refresh token, the recovery token and the install secret, in this order, each
// failure ignored; the fingerprint stays.
void auth_keyring_clear(AuthService& service);
// Writes the refresh token, the recovery token when the session has one (else the older one
// stays), then the install secret; stops at the first failure, leaving what was written.
AuthResult<void> auth_persist_session(AuthService& service, const IssuedSession& issued);
// The stored fingerprint as it is; without one, 32 random bytes as 64 lower-case hex digits,
// stored before they are used.
AuthResult<std::string> auth_device_fingerprint(AuthService& service);

}  // namespace zx
