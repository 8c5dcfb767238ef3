#pragma once
// The account login of this process: the session in memory (one slot behind one lock), the
// long-lived secrets in the credential store (refresh token, recovery token, install secret,
// device fingerprint), and what the login tasks need to reach (the account client, the event
// emitter, the diagnostic stream). The composition owns the one service of the process
// (`App::auth`); tests build their own over a memory store and a loopback server.
//
// Tokens, the install secret and the fingerprint never appear in a diagnostic line or an event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/client/api_response.h"
#include "auth/client/auth_client.h"
#include "auth/client/auth_error.h"

namespace zx {

class CredentialStore;

// The session in memory; the refresh and recovery tokens are never kept here.
struct AuthSession {
    std::string access_token;
    SessionUser user;
    std::string install_secret;
    // The fingerprint the session was obtained with.
    std::string device_fp;
    // Unix seconds: the token's `exp`, or the installing time plus seven days without one.
    uint64_t expires_at = 0;
};

// Seconds added to the installing time for a token without `exp`.
inline constexpr uint64_t kSessionFallbackLifetime = 604'800;

// Events to the windows ("auth-state-changed", "auth-deep-link-error") with a text payload.
using AuthEventEmitter = std::function<void(const std::string& event, const std::string& payload)>;
// Events whose payload is a JSON value ("auth-deep-link-confirm").
using AuthValueEmitter = std::function<void(const std::string& event, const json& payload)>;
// One diagnostic line, without its line end.
using AuthLogSink = std::function<void(const std::string& line)>;

// The build's token key (ZX_ACCOUNT_TOKEN_PUBKEY).
std::string_view auth_builtin_token_pubkey();

struct AuthServiceOptions {
    CredentialStore* credentials = nullptr;
    // Its runtime runs the login tasks; its clock gives the installing time.
    AuthHttpClient* client = nullptr;
    // The public half of the key the account server signs access tokens with, 64 hex digits.
    std::string token_pubkey_hex;
    // Null: events go nowhere.
    AuthEventEmitter emit;
    AuthValueEmitter emit_value;
    // Null: the standard error stream.
    AuthLogSink log;
};

class AuthService {
public:
    explicit AuthService(AuthServiceOptions options);
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    CredentialStore& credentials() { return *m_options.credentials; }
    AuthHttpClient& client() { return *m_options.client; }
    Runtime& runtime() { return m_options.client->runtime(); }
    const std::string& token_pubkey_hex() const { return m_options.token_pubkey_hex; }
    void emit(const std::string& event, const std::string& payload);
    void emit_value(const std::string& event, const json& payload);
    void log(const std::string& line);

    // The session slot; every access copies in or out under its lock.
    void install(AuthSession session);
    void clear();
    std::optional<AuthSession> snapshot() const;

    // Held around every credential-store sequence of the login (persist, clear, delete,
    // fingerprint creation), so that a sign-out and a sign-in never interleave their writes and
    // two first sign-ins never make two fingerprints.
    std::mutex& keyring_lock() { return m_keyring_lock; }

    // The renewal in flight, shared by every caller that asks while it runs.
    struct Renewal {
        std::mutex lock;  // guards every member below
        std::optional<AuthResult<void>> outcome;
        // Callers waiting for the outcome; each resumes on its own executor.
        std::vector<std::function<void(const AuthResult<void>&)>> waiters;
    };
    std::mutex& renewal_lock() { return m_renewal_lock; }
    // Under `renewal_lock`.
    std::shared_ptr<Renewal>& renewal() { return m_renewal; }
    size_t& renewal_callers() { return m_renewal_callers; }
    // How many callers share the renewal in flight (0: none runs).
    size_t renewal_sharers() {
        std::lock_guard guard(m_renewal_lock);
        return m_renewal ? m_renewal_callers : 0;
    }

    // Sign-in links that arrive from outside. A magic link is taken at once only while one asked
    // for here is pending, nobody is signed in, and it signs in the address that was asked for;
    // any other link waits, in memory only, for the user's answer.
    struct HeldLink {
        std::string kind;   // "consume" or "recovery"
        std::string token;  // the link's refresh or recovery token, not yet spent
        // A magic link already exchanged (a sign-in started here brought it): the session it
        // issued, neither stored nor installed, and the fingerprint the exchange carried.
        std::optional<IssuedSession> issued;
        std::string device_fp;
        std::chrono::steady_clock::time_point at;
        // Asked about before any page listened (the link that started the program).
        bool unheard = false;
        // Tells this hold from a later one, for the end of its question's lifetime.
        uint64_t serial = 0;
        // Its question outlived kHeldLinkLifetime: the session it issued is ended, and the
        // question stays only so that a late answer is told the link has expired.
        bool expired = false;
    };
    struct PendingSignIn {
        std::chrono::steady_clock::time_point since;
        // The address a magic link was asked for; none for the browser sign-in, whose account
        // is known only once its link comes back.
        std::optional<std::string> email;
    };
    struct LinkGate {
        std::mutex lock;  // guards every member below
        // The last magic link asked for or browser sign-in page opened.
        std::optional<PendingSignIn> pending;
        std::optional<HeldLink> held;
        // Whether the pages listen for the question: their boot asks for the account state
        // once its sign-in dialog listens.
        bool pages_listen = false;
        uint64_t last_serial = 0;
    };
    LinkGate& link_gate() { return m_link_gate; }

private:
    AuthServiceOptions m_options;
    LinkGate m_link_gate;
    mutable std::mutex m_slot_lock;  // guards m_session
    std::optional<AuthSession> m_session;
    std::mutex m_keyring_lock;
    std::mutex m_renewal_lock;  // guards m_renewal
    std::shared_ptr<Renewal> m_renewal;
    size_t m_renewal_callers = 0;
};

// --- Session slot -------------------------------------------------------------------------

// Checks the access token (`jwt_verify`) and installs the session in place of any previous
// one; a refused token leaves the slot as it was.
AuthResult<void> set_session(AuthService& service, const IssuedSession& issued, std::string device_fp);
void auth_session_clear(AuthService& service);
// A copy that later changes of the slot leave alone; nothing when signed out.
std::optional<AuthSession> auth_session_snapshot(const AuthService& service);

// --- Token checks ---------------------------------------------------------------------------

// The access token's EdDSA signature under `pubkey_hex` (64 hex digits); the claims are not
// examined, so an expired token with a good signature passes.
AuthResult<void> jwt_verify(std::string_view token, std::string_view pubkey_hex);
// The `exp` claim when it is a non-negative integer that fits 64 bits; no signature check.
std::optional<uint64_t> jwt_exp(std::string_view token);

}  // namespace zx
