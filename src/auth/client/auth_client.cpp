/*
 * Builds, signs, sends and reads the calls to the account API. The origin is chosen and checked
 * first, the path is appended, then headers, body and signature are added to the request before it
 * reaches the sending loop. That loop checks the request once, runs each transfer on the runtime's
 * blocking pool and decides after each whether to send again. Reading the answer is a separate
 * step that maps its status and envelope to a payload or an `AuthError`. Calls share the client's
 * options and connection pool, so the client must outlive the tasks started on it.
 */
#include "auth/client/auth_client.h"

#include <sodium.h>

#include <fmt/format.h>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>

#include "auth/auth_build_config.h"
#include "auth/client/mozilla_roots.h"
#include "core/build_info.h"
#include "util/digest.h"
#include "util/time.h"
#include "util/utf8.h"

namespace zx {

namespace {

std::string to_hex(const unsigned char* bytes, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High half first: the byte 0xaf gives 'a', then 'f'.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: `std::tolower` is undefined for a negative value, which a plain char above
    // 0x7f can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool loopback_host(const boost::urls::url_view& url) {
    // The host text as a whole: a name that merely begins like an address is a name.
    std::string_view host = url.encoded_host();
    if (auto v4 = boost::urls::parse_ipv4_address(host)) return v4->to_bytes()[0] == 127;
    // An IPv6 host stands in brackets in the host text, so the parsed address is asked instead of
    // comparing text.
    if (url.host_type() == boost::urls::host_type::ipv6) return url.host_ipv6_address().is_loopback();
    return iequals_ascii(host, "localhost");
}

// An absolute address with a host, whose path (if any) starts right after the authority. The
// URL parser reads "http://127.0.0.1.example.org" as the host 127.0.0.1 followed by the path
// ".example.org", which curl would send to another host.
std::optional<boost::urls::url_view> parse_address(std::string_view text) {
    // The view returned points into `text`, so the caller must keep that text alive while using
    // it.
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
    if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) return std::nullopt;
    return *parsed;
}

// An https origin, or http on a loopback address; no user info, query or fragment.
bool acceptable_origin(std::string_view origin) {
    auto parsed = parse_address(origin);
    if (!parsed) return false;
    const auto& url = *parsed;
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) return false;
    if (url.scheme_id() == boost::urls::scheme::https) return true;
    return url.scheme_id() == boost::urls::scheme::http && loopback_host(url);
}

constexpr std::string_view kOriginRule =
    "https, ou http sur une adresse de boucle locale, sans identifiants, requête ni fragment";

std::optional<std::string> environment_origin() {
    const char* value = std::getenv(kApiOriginVariable);
    if (!value) return std::nullopt;
    // Copied at once, since a later change of the environment may invalidate the pointer from
    // `getenv`.
    return std::string(value);
}

// The length 3 is given explicitly; built from the bare literal, the view would end before the NUL
// and that byte would go unnoticed.
bool bad_header_text(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Whether a failed send is tried again.
bool retryable(const HttpError& error, const AuthSendOptions& options) {
    // Without a connection the request cannot have gone out, so even a single-use token is still
    // unspent and a new try is harmless.
    if (error.is_connect_failure()) return true;
    if (!error.is_timeout()) return false;
    // With a refresh token, a time-out while connecting is retried, but one that comes after
    // `request_sent` is final.
    return !(options.spends_single_use_token && error.request_sent);
}

}  // namespace

std::string auth_user_agent() { return std::string("Zephyrix-Desktop/") + kAppVersion; }

std::string_view auth_builtin_api_origin() { return kBuiltinApiOrigin; }

std::shared_ptr<const HttpTlsSettings> http_tls_client_config(std::string_view roots_pem) {
    auto settings = std::make_shared<HttpTlsSettings>();
    settings->roots_pem = std::string(roots_pem);
    settings->min_version = 12;
    return settings;
}

std::shared_ptr<const HttpTlsSettings> http_tls_client_config() { return http_tls_client_config(mozilla_roots_pem()); }

AuthHttpClient::AuthHttpClient(AuthClientOptions options) : m_options(std::move(options)), m_pool(8) {
    // Both defaults are filled in here, so `auth_request` and `auth_api_origin` can use them
    // without a null test. `runtime` has no such default and must be set by the caller.
    if (!m_options.tls) m_options.tls = http_tls_client_config();
    if (!m_options.origin_variable) m_options.origin_variable = environment_origin;
}

AuthResult<std::string> auth_api_origin(const AuthHttpClient& client) {
    auto variable = client.options().origin_variable();
    // A value that is not valid UTF-8 counts as unset and leads to the built-in origin. A readable
    // but unacceptable one is an error instead, so a mistyped setting does not silently send calls
    // to another server.
    if (variable && !utf8_first_invalid(*variable)) {
        if (!acceptable_origin(*variable))
            return AuthError::internal(fmt::format("{} refusée ({})", kApiOriginVariable, kOriginRule));
        return *variable;
    }
    const std::string& builtin = client.options().builtin_origin;
    if (!acceptable_origin(builtin))
        return AuthError::internal(fmt::format("origine intégrée de l'API refusée ({})", kOriginRule));
    return builtin;
}

AuthResult<std::string> auth_api_url(const AuthHttpClient& client, std::string_view path) {
    std::string url = ZX_TRY(auth_api_origin(client));
    // Joined as it stands, so `path` has to bring its own leading slash. The whole is parsed again
    // because the origin was checked without it.
    url += path;
    if (!parse_address(url)) return AuthError::internal("adresse de l'API invalide");
    return url;
}

AuthResult<HttpRequest> auth_request(AuthHttpClient& client, std::string_view method, std::string_view path) {
    HttpRequest request;
    request.url = ZX_TRY(auth_api_url(client, path));
    request.method = std::string(method);
    request.user_agent = auth_user_agent();
    // One limit over the whole exchange: connecting is part of it.
    request.connect_timeout = client.options().time_limit;
    request.total_timeout = client.options().time_limit;
    // A 3xx therefore comes back as the answer, and the bearer token is not carried on to the
    // address it names.
    request.follow_redirects = false;
    request.max_body_bytes = kAuthAnswerCap;
    request.tls = client.options().tls;
    request.pool = &client.pool();
    return request;
}

void auth_set_bearer(HttpRequest& request, std::string_view access_token) {
    // Appends without looking for an earlier entry, so a second call on the same request would
    // leave two Authorization headers.
    request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
}

void auth_set_json_body(HttpRequest& request, const json& body) {
    // Must come before `auth_sign_request`, which signs the exact bytes produced here; a body
    // changed afterwards no longer matches its signature.
    request.body = body.dump();
    request.headers.emplace_back("Content-Type", "application/json");
}

std::string auth_request_mac(std::string_view install_secret, std::string_view method, std::string_view path,
                             uint64_t timestamp, std::string_view body) {
    // Letters are raised by hand, for ASCII only and whatever the locale, so "post" and "POST"
    // give the same signature.
    std::string upper(method);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A POST to "/v1/x" at 1700000000 is signed as "POST:/v1/x:1700000000:" followed by the body's
    // digest. A call without a body still signs the digest of zero bytes.
    std::string canonical = fmt::format("{}:{}:{}:{}", upper, path, timestamp, sha256_hex(body));
    crypto_auth_hmacsha256_state state;
    // The init, update and final form takes a key of any length, whereas libsodium's one-shot call
    // expects exactly 32 bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(install_secret.data()),
                                install_secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    return to_hex(mac, sizeof mac);
}

HttpRequest auth_sign_request(HttpRequest request, std::string_view install_secret, std::string_view method,
                              std::string_view path, std::string_view body) {
    // Read once, so that the signed time and the one in the header are the same; two readings
    // could fall on either side of a second.
    uint64_t timestamp = static_cast<uint64_t>(now_unix_secs());
    request.headers.emplace_back("X-App-Signature", auth_request_mac(install_secret, method, path, timestamp, body));
    request.headers.emplace_back("X-App-Signature-Timestamp", std::to_string(timestamp));
    return request;
}

namespace {

// Checked before anything is sent; the texts name what was wrong, never the value.
AuthResult<void> check_request(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || bad_header_text(name) || name.find(':') != std::string::npos)
            return AuthError::internal("nom d'en-tête invalide");
        // The name may appear in the text because the test above has already cleared it of line
        // breaks and NUL.
        if (bad_header_text(value)) return AuthError::internal(fmt::format("valeur d'en-tête {} invalide", name));
    }
    if (bad_header_text(request.user_agent) || bad_header_text(request.method) || request.method.empty())
        return AuthError::internal("requête invalide");
    if (bad_header_text(request.url) || !parse_address(request.url))
        return AuthError::internal("adresse de l'API invalide");
    return {};
}

// The outcome of one send: the call's result, or nothing when it is to be sent again.
std::optional<AuthResult<AuthAnswer>> outcome(HttpResult<HttpResponse> transfer, unsigned attempt,
                                              const AuthSendOptions& options) {
    // A transfer that broke off after the head has an error but also a status. It counts as
    // answered, so a 200 cut short is not sent again, and the failure shows up when its body is
    // read.
    bool answered = transfer.ok() || transfer.value.status != 0;
    // Attempts count from 0, so 0, 1 and 2 may ask for another send and attempt 3 is final: a 503
    // there is returned as an ordinary answer.
    if (attempt < 3) {
        if (answered && transfer.value.status >= 500 && transfer.value.status <= 599) return std::nullopt;
        if (!answered && retryable(transfer.error, options)) return std::nullopt;
    }
    if (!answered) return AuthResult<AuthAnswer>(AuthError::network(transfer.error.chain()));
    long status = transfer.value.status;
    return AuthResult<AuthAnswer>(AuthAnswer{status, std::move(transfer)});
}

// The sending loop of `auth_send_with_retry` and `auth_call`, for a request built or not.
Task<AuthResult<AuthAnswer>> send_loop(AuthHttpClient& client, AuthResult<HttpRequest> built, AuthSendOptions options) {
    // A request that could not be built ends here, which lets `auth_call` hand over its error
    // without a separate path. `built` and `options` are taken by value so that they live in the
    // coroutine's frame across the waits.
    if (!built) co_return built.take_error();
    const HttpRequest& request = *built;
    auto checked = check_request(request);
    if (!checked) co_return checked.take_error();
    std::optional<AuthResult<AuthAnswer>> result;
    for (unsigned attempt = 0; !result; ++attempt) {
        // The shift doubles the wait: attempt 1 waits 250 ms, attempt 2 waits 500 and attempt 3
        // waits 1000, 1750 ms in all.
        if (attempt > 0) co_await client.runtime().clock().sleep(std::chrono::milliseconds(250u << (attempt - 1)));
        // The job only borrows the request, which is owned by this coroutine's frame; the frame
        // must therefore not be destroyed while a transfer is running.
        auto job = [&request] { return http_perform(request); };
        result = outcome(co_await client.runtime().run_blocking(std::move(job)), attempt, options);
    }
    co_return std::move(*result);
}

}  // namespace

Task<AuthResult<AuthAnswer>> auth_send_with_retry(AuthHttpClient& client, HttpRequest request,
                                                  AuthSendOptions options) {
    return send_loop(client, std::move(request), options);
}

AuthResult<json> auth_read_response(const AuthAnswer& answer) {
    // Comes before any look at the status, so an unreadable body is InvalidResponse even on a 401
    // or a 500.
    auto text = util_body_of(answer.transfer);
    if (!text) return AuthError::invalid_response(text.error());
    auto envelope = api_response_from_text(*text);
    long status = answer.status;
    if (status >= 200 && status <= 299) {
        if (!envelope) return AuthError::invalid_response("json: " + envelope.error());
        if (!envelope->data) return AuthError::invalid_response("payload sans champ data");
        return std::move(*envelope->data);
    }
    // A broken envelope matters only for a 2xx. Elsewhere it just costs the server's code: a 502
    // with an HTML page becomes "http_502".
    std::string code = envelope && envelope->error ? envelope->error->code : fmt::format("http_{}", status);
    if (status == 400) return AuthError::bad_request(std::move(code));
    if (status == 401) return AuthError::unauthorized(std::move(code));
    if (status == 409) return AuthError::conflict(std::move(code));
    // The wait is a fixed 60 seconds, and the server's code is not carried along.
    if (status == 429) return AuthError::rate_limited(60);
    if (status >= 500 && status <= 599) return AuthError::server_error(fmt::format("{}: {}", status, code));
    // Statuses without a case above, such as 403, 404 or an unfollowed 302, end up here and keep
    // their code.
    return AuthError::unauthorized(std::move(code));
}

AuthResult<IssuedSession> auth_read_session_response(const AuthAnswer& answer) {
    return auth_read_payload<IssuedSession>(answer, issued_session_from_json);
}

Task<AuthResult<AuthAnswer>> auth_call(AuthHttpClient& client, AuthCall call) {
    auto built = auth_request(client, call.method, call.path);
    if (built) {
        if (call.bearer) auth_set_bearer(*built, *call.bearer);
        if (call.body) auth_set_json_body(*built, *call.body);
        if (call.install_secret) {
            // Copied first, because the next line moves the request away and a view into its body
            // would not survive that.
            std::string body = built->body;
            built = auth_sign_request(std::move(*built), *call.install_secret, call.method, call.path, body);
        }
    }
    return send_loop(client, std::move(built), call.send);
}

}  // namespace zx
