#pragma once
// The account calls that obtain, end or describe a session, and the places where the program
// obtains one on its own: the restore at start-up (the stored refresh token turned into a fresh
// session), the two sign-in link tasks, and the renewal that account calls and the sync pass ask
// for when the server refuses their access token.
//
// An issued session is installed in one way: written to the credential store, then put in the
// slot once its token checks; a store failure installs nothing, a refused token leaves the
// entries just written.

#include <cstdint>
#include <functional>
#include <string>

#include "auth/auth_service.h"
#include "util/runtime.h"

namespace zx {

// The `data` of GET /api/auth/methods.
struct AuthMethodsResponse {
    bool has_password = false;
    bool has_oauth_link = false;
    uint64_t user_created_at = 0;  // 0 when the server gave none
};

Result<AuthMethodsResponse> auth_methods_from_json(const json& data);

// POST /api/auth/refresh {refresh_token, device_fp}. Stores and installs nothing. Never sent
// again after a time-out once sent: the server may have spent the token. Only the server's own
// refusal (401, 404 or 409 with its error envelope) is Unauthorized or Conflict; a redirect, a
// 403 or another status with a body that is not the server's (a captive portal, a proxy) is
// Network. The recovery call reads its answer the same way.
Task<AuthResult<IssuedSession>> auth_refresh_request(AuthHttpClient& client, std::string refresh_token,
                                                     std::string device_fp);

// The fingerprint (before any request), the refresh with `refresh_token` (a magic link's or a
// pasted code's), then the install.
Task<AuthResult<void>> auth_complete_login(AuthService& service, std::string refresh_token);
// The same through POST /api/auth/recovery with a recovery token.
Task<AuthResult<void>> auth_recover_session(AuthService& service, std::string recovery_token);

// Persist then `set_session` with the fingerprint the issuing request carried.
Task<AuthResult<void>> auth_install_issued(AuthService& service, IssuedSession issued, std::string device_fp);

// The calls made for a session, as `auth_logout_request` and `auth_fetch_methods` send them.
AuthCall auth_logout_call(const AuthSession& session);
AuthCall auth_methods_call(const AuthSession& session);

// A call made for the login: built from a copy of the session (NotLoggedIn without one, nothing
// sent). A 401 answer renews the session once (`auth_renew_session`) and the call is built again
// from the renewed session and sent once more; when the renewal fails, the 401 answer stands.
using SessionCallBuilder = std::function<AuthCall(const AuthSession& session)>;
Task<AuthResult<AuthAnswer>> auth_call_for_session(AuthService& service, SessionCallBuilder build);

// POST /api/auth/logout for the session (bearer, signed, no body); changes nothing here.
Task<AuthResult<void>> auth_logout_request(AuthHttpClient& client, AuthSession session);
// GET /api/auth/methods for the session (bearer).
Task<AuthResult<AuthMethodsResponse>> auth_fetch_methods(AuthHttpClient& client, AuthSession session);

// Once per start: the stored refresh token becomes a session ("auth-state-changed" "restored");
// a server refusal forgets the stored login ("logged_out"); any other failure keeps it for the
// next start and writes one diagnostic line. Without a stored token it does nothing at all.
Task<void> restore_session_at_boot(AuthService& service);

// A "zephyrix://auth/consume" link's refresh token: "logged_in", or "auth-deep-link-error"
// "magic_link_failed" with a diagnostic line.
Task<void> auth_deep_link_consume(AuthService& service, std::string refresh_token);
// A "zephyrix://auth/recovery" link's recovery token: "logged_in" or "recovery_failed".
Task<void> auth_deep_link_recovery(AuthService& service, std::string recovery_token);

// What a magic link's token was exchanged for: the session, neither stored nor installed yet,
// and the fingerprint the exchange carried.
struct IssuedLogin {
    IssuedSession issued;
    std::string device_fp;
};
// The fingerprint (before any request), then the refresh with a magic link's token; stores and
// installs nothing, so that the account it signs in can be checked first.
Task<AuthResult<IssuedLogin>> auth_issue_login(AuthService& service, std::string refresh_token);
// Stores and installs what a magic link issued: "logged_in", or the diagnostic line and
// "auth-deep-link-error" "magic_link_failed", as `auth_deep_link_consume` reports.
Task<void> auth_deep_link_install(AuthService& service, IssuedLogin login);
// A magic link whose exchange failed, reported as `auth_deep_link_consume` reports it.
void auth_deep_link_consume_failed(AuthService& service, const AuthError& error);

// One refresh with the stored refresh token and the fingerprint, shared by every caller that
// asks while it runs, installed as the restore does. A server refusal (unauthorized, conflict)
// forgets the login and emits "auth-state-changed" "logged_out"; any other failure keeps
// everything and writes one diagnostic line. NotLoggedIn without a stored refresh token.
Task<AuthResult<void>> auth_renew_session(AuthService& service);

}  // namespace zx
