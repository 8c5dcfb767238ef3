#pragma once
// The error of every account operation: eleven kinds with stable codes and French messages, the
// text that the account commands answer on failure (which the sign-in pages parse), and the
// debug form of the diagnostic lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zx {

struct AuthError {
    // In declaration order.
    enum class Kind {
        Network,          // text: the HTTP client's description
        InvalidResponse,  // text
        Unauthorized,     // code: the server's error code, or "http_" and the status
        Conflict,         // code
        RateLimited,      // retry_after_seconds
        BadRequest,       // code
        ServerError,      // text
        Keyring,          // text
        NotLoggedIn,
        ConfigMissing,
        Internal,  // text
    };
    Kind kind = Kind::Internal;
    // The kind's text or code; empty for the kinds without one.
    std::string text;
    uint64_t retry_after_seconds = 0;

    static AuthError network(std::string t) { return {Kind::Network, std::move(t)}; }
    static AuthError invalid_response(std::string t) { return {Kind::InvalidResponse, std::move(t)}; }
    static AuthError unauthorized(std::string code) { return {Kind::Unauthorized, std::move(code)}; }
    static AuthError conflict(std::string code) { return {Kind::Conflict, std::move(code)}; }
    static AuthError rate_limited(uint64_t seconds) { return {Kind::RateLimited, {}, seconds}; }
    static AuthError bad_request(std::string code) { return {Kind::BadRequest, std::move(code)}; }
    static AuthError server_error(std::string t) { return {Kind::ServerError, std::move(t)}; }
    static AuthError keyring(std::string t) { return {Kind::Keyring, std::move(t)}; }
    static AuthError not_logged_in() { return {Kind::NotLoggedIn, {}}; }
    static AuthError config_missing() { return {Kind::ConfigMissing, {}}; }
    static AuthError internal(std::string t) { return {Kind::Internal, std::move(t)}; }

    bool operator==(const AuthError&) const = default;
};

// "network", "invalid_response", "unauthorized", ...
std::string_view auth_error_code(const AuthError& error);

// The code, ": " and the French message; for the unauthorized, conflict and bad-request kinds
// followed by " [", the failure code and "]": "unauthorized: authentification refusée :
// invalid_credentials [invalid_credentials]".
std::string auth_error_message(const AuthError& error);

// The form of the diagnostic lines: `Network("...")`, `RateLimited { retry_after_seconds: 60 }`,
// `Unauthorized { code: "..." }`, `NotLoggedIn`.
std::string auth_error_debug(const AuthError& error);

// A value or an AuthError; works with ZX_TRY and ZX_CO_TRY like Result.
template <typename T>
class [[nodiscard]] AuthResult {
public:
    AuthResult(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    AuthResult(AuthError error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const AuthError& error() const { return std::get<1>(m_data); }
    AuthError take_error() { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, AuthError> m_data;
};

template <>
class [[nodiscard]] AuthResult<void> {
public:
    AuthResult() = default;
    AuthResult(AuthError error) : m_error(std::move(error)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const AuthError& error() const { return m_error; }
    AuthError take_error() { return std::move(m_error); }

private:
    AuthError m_error;
    bool m_failed = false;
};

}  // namespace zx
