#pragma once
// A fake account server on the loopback test server, for tests and for trying the program by
// hand (`fake-account-server`). It speaks the account API in the `ApiResponse` envelope
// ({"ok", "data", "error": {"code", "detail"}}):
//
//   GET    /api/auth/config                 sign-in configuration
//   POST   /api/auth/magic-link/request     {email, locale, intent "login"}: mails a magic link
//   POST   /api/auth/password/login         {email, password, device_fp}: a session
//   POST   /api/auth/password/reset/request {email, locale}: mails a reset link (also for an
//                                           unknown address, which gets no mail)
//   POST   /api/auth/refresh                {refresh_token, device_fp}: a session
//   POST   /api/auth/recovery               {recovery_token, device_fp}: a session
//   POST   /api/auth/logout                 bearer, signed: ends this device's session
//   GET    /api/auth/methods                bearer: {has_password, has_oauth_link[, user_created_at]}
//   POST   /api/auth/password/set           bearer, signed: {new_password[, current_password]}
//   GET    /api/devices                     bearer, signed: {devices: [...]}
//   DELETE /api/devices/all                 bearer, signed: revokes the other devices, {revoked_count}
//   DELETE /api/devices/{id}                bearer, signed: revokes one device (id percent-encoded)
//   GET    /api/auth/oauth/{google,apple}/start   the browser sign-in page (HTML)
//   GET    /_fake/mailbox                   the mails sent so far (JSON), for the standalone program
//
// Like the real server it is strict: access tokens are compact JWTs signed with an Ed25519 key
// pair made at start (EdDSA, base64url without padding, claims sub, sid, jti, iat, exp); a token
// whose session has ended is refused; refresh and recovery tokens are single-use and rotate (a
// spent or unknown one is 401); every login gets its own install secret; devices are keyed by
// `device_fp`; signed routes check "X-App-Signature" over "METHOD:path:timestamp:sha256(body)"
// with the session's install secret and a timestamp within 300 s (401 `invalid_signature`).
// And it is messy like real data: extra keys in envelopes and records, optionals sometimes
// absent and sometimes null, a `detail` on errors.
//
// Failures on demand (`fail`): a status with or without an error body, an HTML 404, 503, a slow
// answer, no answer at all, an oversized answer, a duplicated key, a 302 to another server, an
// answer held back until the test lets it go, an answer
// written by the test.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/test_server.h"

namespace zx::test {

struct FakeAccountOptions {
    unsigned short port = 0;
    // Unix seconds; empty: the system clock.
    std::function<int64_t()> now_secs;
    int64_t access_token_ttl = 900;
    int64_t refresh_token_ttl = 30 * 24 * 3600;
};

struct FakeMail {
    std::string to;
    std::string kind;  // "magic_link" or "password_reset"
    std::string locale;
    // The magic link's refresh token (what "zephyrix://auth/consume" carries), or the reset token.
    std::string token;
    std::string link;
};

struct FakeFailure {
    enum class Kind {
        Status,        // `status`, with an error body of `code` when it is not empty
        Html404,       // 404 with an HTML page
        Slow,          // the right answer, in small pieces `delay_ms` apart
        Silent,        // the request is read and never answered
        Oversized,     // a valid envelope of `size` bytes
        DuplicateKey,  // the right answer with its `data` key given twice
        Redirect,      // 302 to `location`
        Held,          // the right answer, once `release_held` is called (a server that stalls;
                       // the loopback server answers nothing else meanwhile)
        Body,          // `status` with `body` as it stands (JSON): a record the server got wrong
    };
    Kind kind = Kind::Status;
    int status = 500;
    std::string code;
    int delay_ms = 100;
    size_t size = 6 * 1024 * 1024;
    std::string location;
    std::string body;
};

class FakeAccountServer {
public:
    explicit FakeAccountServer(FakeAccountOptions options = {});
    ~FakeAccountServer();
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    // "http://127.0.0.1:PORT", the value for ZEPHYRIX_API_URL.
    std::string origin() const;
    // The public half of the token-signing key, 64 lower-case hexadecimal digits.
    std::string public_key_hex() const;

    // An account; an empty password makes an account without one (magic link and browser only).
    void add_user(const std::string& email, const std::string& password, bool has_oauth_link = false);
    // A device of the account that signed in elsewhere (for device lists).
    void add_device(const std::string& email, const std::string& fingerprint, const std::string& platform,
                    std::optional<std::string> hostname_hint);
    // The mails sent so far, oldest first.
    std::vector<FakeMail> mailbox() const;
    // The next `times` requests to `path` ("*": any path) fail as `failure` says.
    void fail(const std::string& path, FakeFailure failure, int times = 1);
    // Lets every held request (and every later one armed as Held) be answered.
    void release_held();
    // How many requests are held now.
    int held() const;

    // For the routes that other fakes add on this origin: the user id of the live session that
    // the request's bearer token names, once its signature checks; else the answer refusing it.
    std::variant<std::string, TestResponse> authorize_signed(const TestRequest& req);

    std::vector<TestRequest> requests() const { return m_server->requests(); }
    TestServer& http() { return *m_server; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<TestServer> m_server;
};

}  // namespace zx::test
