#pragma once
// Every call to the account server goes through here: the account HTTP client with its
// compiled-in trust anchors, the rule that turns a route path into an address (the built-in API
// origin or ZEPHYRIX_API_URL), one retry policy on the runtime's clock, one way of reading the
// `ApiResponse` envelope into a payload or an AuthError, and the request signature
// (X-App-Signature) keyed by the session's install secret. The sync client reuses the TLS
// settings, the origin rule and the signature.
//
// An account call, in this order: `auth_request` (address, method, user agent, limits),
// `auth_set_bearer` for a call made for a session, `auth_set_json_body` for a call with a body,
// `auth_sign_request` for a signed call, then `auth_send_with_retry` and `auth_read_response`
// (or `auth_read_payload` with the payload's own reader). `auth_call` does all of it from an
// `AuthCall`. The request is complete before the first send, so every retry sends an identical
// copy, the signature and its timestamp included.
//
// No text made here ever holds a token, a secret, a password or a signature.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/client/api_response.h"
#include "auth/client/auth_error.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/runtime.h"

namespace zx {

// Limit of one request, from the start of connecting until the body has been read.
inline constexpr std::chrono::milliseconds kAuthTimeLimit{15'000};
// Largest answer body read.
inline constexpr uint64_t kAuthAnswerCap = 5'242'880;
// Replaces the built-in API origin when set.
inline constexpr const char* kApiOriginVariable = "ZEPHYRIX_API_URL";

// "Zephyrix-Desktop/" and the application version.
std::string auth_user_agent();

// The built-in API origin (the build setting ZX_API_ORIGIN).
std::string_view auth_builtin_api_origin();

// TLS settings of the account and sync clients: these roots alone (by default the compiled-in
// Mozilla roots), TLS 1.2 or newer. A fresh object on every call.
std::shared_ptr<const HttpTlsSettings> http_tls_client_config(std::string_view roots_pem);
std::shared_ptr<const HttpTlsSettings> http_tls_client_config();

struct AuthClientOptions {
    // Its blocking pool performs the transfers; its clock times the waits between attempts.
    Runtime* runtime = nullptr;
    // The origin used when ZEPHYRIX_API_URL is not set.
    std::string builtin_origin{auth_builtin_api_origin()};
    // Null: `http_tls_client_config()`.
    std::shared_ptr<const HttpTlsSettings> tls;
    std::chrono::milliseconds time_limit = kAuthTimeLimit;
    // The value of ZEPHYRIX_API_URL, read at every address; empty: the process environment.
    std::function<std::optional<std::string>()> origin_variable;
};

// The account HTTP client: settings and a connection pool shared by every account call, safe
// for concurrent use. The composition owns the one of the process.
class AuthHttpClient {
public:
    explicit AuthHttpClient(AuthClientOptions options);
    AuthHttpClient(const AuthHttpClient&) = delete;
    AuthHttpClient& operator=(const AuthHttpClient&) = delete;

    Runtime& runtime() const { return *m_options.runtime; }
    const AuthClientOptions& options() const { return m_options; }
    HttpConnectionPool& pool() { return m_pool; }

private:
    AuthClientOptions m_options;
    HttpConnectionPool m_pool;
};

// The origin in force: ZEPHYRIX_API_URL when set to valid UTF-8 (taken as it is), else the
// built-in one. Only an https origin, or http on a loopback address (127.0.0.0/8, ::1,
// localhost), without user info, query or fragment, is used; any other value is an Internal
// error that names the variable, never its value.
AuthResult<std::string> auth_api_origin(const AuthHttpClient& client);

// The origin immediately followed by `path` (a trailing "/" of the origin gives a doubled
// slash); Internal when the result does not parse as an address.
AuthResult<std::string> auth_api_url(const AuthHttpClient& client, std::string_view path);

// A request to `path` with `method`, the client's user agent, time limit, TLS settings, answer
// cap and connection pool, and no redirect followed.
AuthResult<HttpRequest> auth_request(AuthHttpClient& client, std::string_view method, std::string_view path);

// "Authorization: Bearer <token>".
void auth_set_bearer(HttpRequest& request, std::string_view access_token);

// The body as compact JSON (keys in the value's order) with "Content-Type: application/json".
void auth_set_json_body(HttpRequest& request, const json& body);

// Adds "X-App-Signature" and "X-App-Signature-Timestamp" (now, in Unix seconds) over `method`,
// `path` (as appended to the origin) and the exact `body` bytes.
HttpRequest auth_sign_request(HttpRequest request, std::string_view install_secret, std::string_view method,
                              std::string_view path, std::string_view body);

// HMAC-SHA-256 keyed by the secret's bytes over "METHOD:path:timestamp:sha256(body)", as 64
// lower-case hexadecimal digits. The method is signed in upper case.
std::string auth_request_mac(std::string_view install_secret, std::string_view method, std::string_view path,
                             uint64_t timestamp, std::string_view body);

// An answer: its status, and the transfer whose body is still to be read (an error there
// happened once the head had come).
struct AuthAnswer {
    long status = 0;
    HttpResult<HttpResponse> transfer;
};

struct AuthSendOptions {
    // The call spends a single-use token (refresh, recovery): after a time-out that came once
    // the request had gone out, the server may have taken the token, so it is not sent again.
    bool spends_single_use_token = false;
};

// Sends copies of `request`: a connection failure or a time-out (see AuthSendOptions), or a
// status from 500 to 599, is retried after 250, 500 and 1000 ms on the runtime's clock (at most
// four sends); any other failure, or one after the last retry, is Network with the client's
// description. A header with CR, LF or NUL, or an address that does not parse, ends the call
// unsent (Internal, the value left out). Answers other than 5xx are returned as they are.
Task<AuthResult<AuthAnswer>> auth_send_with_retry(AuthHttpClient& client, HttpRequest request,
                                                  AuthSendOptions options = {});

// Reads an answer: the body as text under the 5 MiB cap; a 2xx answer gives its `data`
// (InvalidResponse "json: ..." for an invalid envelope, "payload sans champ data" without
// `data`); any other status gives the AuthError of that status, with the server's error code or
// "http_" and the status.
AuthResult<json> auth_read_response(const AuthAnswer& answer);

// The same, `data` converted by `read` (whose error text follows "json: ").
template <typename T>
AuthResult<T> auth_read_payload(const AuthAnswer& answer, const std::function<Result<T>(const json&)>& read) {
    auto data = auth_read_response(answer);
    if (!data) return data.take_error();
    auto value = read(*data);
    if (!value) return AuthError::invalid_response("json: " + value.error());
    return std::move(value).value();
}

// The same for the calls that issue a session.
AuthResult<IssuedSession> auth_read_session_response(const AuthAnswer& answer);

// One account call made the usual way.
struct AuthCall {
    std::string method = "GET";
    std::string path;
    // A call made for a session: its access token.
    std::optional<std::string> bearer;
    std::optional<json> body;
    // A signed call: the session's install secret.
    std::optional<std::string> install_secret;
    AuthSendOptions send;
};

// Builds, signs and sends the call (the answer still to be read).
Task<AuthResult<AuthAnswer>> auth_call(AuthHttpClient& client, AuthCall call);

}  // namespace zx
