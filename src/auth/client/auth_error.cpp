/*
 * Renders an `AuthError` as text in three forms: a stable code, a French message that starts with
 * that code, and a debug form with its text quoted and escaped. Each form switches on the error's
 * kind, which also decides whether `text`, `retry_after_seconds` or neither is shown. The
 * functions only read the error and keep no state.
 */
#include "auth/client/auth_error.h"

#include <fmt/format.h>

namespace zx {

namespace {

// The debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string_view auth_error_code(const AuthError& error) {
    using K = AuthError::Kind;
    // A new kind needs a case here and in both functions below. Without one it would be reported
    // as "internal" here, with an empty message after the code.
    switch (error.kind) {
    case K::Network:
        return "network";
    case K::InvalidResponse:
        return "invalid_response";
    case K::Unauthorized:
        return "unauthorized";
    case K::Conflict:
        return "conflict";
    case K::RateLimited:
        return "rate_limited";
    case K::BadRequest:
        return "bad_request";
    case K::ServerError:
        return "server_error";
    case K::Keyring:
        return "keyring";
    case K::NotLoggedIn:
        return "not_logged_in";
    case K::ConfigMissing:
        return "config_missing";
    case K::Internal:
        return "internal";
    }
    // Reached only by a value outside the cases above; it keeps the function from ending without a
    // result.
    return "internal";
}

std::string auth_error_message(const AuthError& error) {
    using K = AuthError::Kind;
    std::string message;
    switch (error.kind) {
    case K::Network:
        message = "réseau : " + error.text;
        break;
    case K::InvalidResponse:
        message = "réponse serveur invalide : " + error.text;
        break;
    case K::Unauthorized:
        message = "authentification refusée : " + error.text;
        break;
    case K::Conflict:
        message = "conflit : " + error.text;
        break;
    case K::RateLimited:
        // The delay comes from its own field; `text` is not shown for this kind.
        message = fmt::format("rate-limit dépassé (réessaie dans {}s)", error.retry_after_seconds);
        break;
    case K::BadRequest:
        message = "requête invalide : " + error.text;
        break;
    case K::ServerError:
        message = "erreur serveur : " + error.text;
        break;
    case K::Keyring:
        message = "keyring : " + error.text;
        break;
    case K::NotLoggedIn:
        message = "non connecté";
        break;
    case K::ConfigMissing:
        message = "config absente";
        break;
    case K::Internal:
        message = "interne : " + error.text;
        break;
    }
    std::string out = fmt::format("{}: {}", auth_error_code(error), message);
    // For these three kinds `text` holds a code, as `auth_read_response` fills it, and it is
    // repeated in brackets at the end. A conflict with the code "taken" reads "conflict: conflit :
    // taken [taken]", while a network error has no such ending.
    if (error.kind == K::Unauthorized || error.kind == K::Conflict || error.kind == K::BadRequest)
        out += fmt::format(" [{}]", error.text);
    return out;
}

std::string auth_error_debug(const AuthError& error) {
    using K = AuthError::Kind;
    // The shape follows the kind: a plain text stands in parentheses, a code or delay is a named
    // field in braces, and kinds without data show their name alone. Text goes through `quoted`,
    // so a line break inside it cannot split the output over two lines.
    switch (error.kind) {
    case K::Network:
        return "Network(" + quoted(error.text) + ")";
    case K::InvalidResponse:
        return "InvalidResponse(" + quoted(error.text) + ")";
    case K::Unauthorized:
        return "Unauthorized { code: " + quoted(error.text) + " }";
    case K::Conflict:
        return "Conflict { code: " + quoted(error.text) + " }";
    case K::RateLimited:
        // Doubled braces print as single ones, so 60 seconds gives "RateLimited {
        // retry_after_seconds: 60 }".
        return fmt::format("RateLimited {{ retry_after_seconds: {} }}", error.retry_after_seconds);
    case K::BadRequest:
        return "BadRequest { code: " + quoted(error.text) + " }";
    case K::ServerError:
        return "ServerError(" + quoted(error.text) + ")";
    case K::Keyring:
        return "Keyring(" + quoted(error.text) + ")";
    case K::NotLoggedIn:
        return "NotLoggedIn";
    case K::ConfigMissing:
        return "ConfigMissing";
    case K::Internal:
        return "Internal(" + quoted(error.text) + ")";
    }
    return "Internal";
}

}  // namespace zx
