/*
 * Registers the account commands of the pages and turns each call into requests to the account
 * server, checks of the returned JSON, and changes to the session or the keyring. Handlers added
 * through add_auth_task run as coroutines and receive the AuthService; the two added with add_main
 * run synchronously and look the service up themselves. Requests without a session go through post
 * or auth_call, those with one through auth_call_for_session, mostly by way of read_for_session.
 * An AuthError becomes message text in text_of, while argument errors are returned as they are.
 * Keyring work in this code runs inside run_blocking.
 */
#include "auth/auth_commands.h"

#include <fmt/format.h>
#include <cctype>
#include <cstdint>

#include "auth/auth_service.h"
#include "auth/deep_link/sign_in_link.h"
#include "auth/keyring.h"
#include "auth/session_issue.h"
#include "core/build_info.h"
#include "core/desktop.h"

namespace zx {

namespace {

// The payload names the new state: "logged_in" once auth_complete_magic_link succeeds,
// "logged_out" at the end of sign_out.
constexpr const char* kStateEvent = "auth-state-changed";

// Reduces an AuthError to its message, so a page gets text and no error kind to branch on.
Result<json> text_of(const AuthError& error) { return make_error(auth_error_message(error)); }

// Used with T = json, for commands whose checked payload is itself the answer. The value is moved
// out, which is why the result is taken by value.
template <typename T>
Result<json> answer(AuthResult<T> result) {
    if (!result) return text_of(result.error());
    return json(std::move(result).value());
}

// Success without a value is answered as JSON null.
Result<json> answer_null(AuthResult<void> result) {
    if (!result) return text_of(result.error());
    return json(nullptr);
}

using AuthBody = std::function<Task<Result<json>>(AuthService&, Args)>;

// The closure owns a copy of body, and the coroutine reads it through that closure rather than
// from its own frame, so the closure must still exist when the coroutine reaches the call.
void add_auth_task(CommandTable& table, std::string_view name, AuthBody body) {
    table.add_task(name, [body](CommandContext ctx, Args args) -> Task<Result<json>> {
        // Checked at each call and not at registration: the commands exist even when the app has
        // no account service, and then answer this error.
        if (!ctx.app->auth) co_return text_of(AuthError::internal("compte indisponible"));
        co_return co_await body(*ctx.app->auth, std::move(args));
    });
}

// An account call without a session; the answer still to be read.
Task<AuthResult<AuthAnswer>> post(AuthService& service, std::string path, json body) {
    // bearer and install_secret keep their defaults here; signed_call is the counterpart that
    // fills them from a session.
    AuthCall call;
    call.method = "POST";
    call.path = std::move(path);
    call.body = std::move(body);
    co_return co_await auth_call(service.client(), std::move(call));
}

// Obtained through run_blocking because the credential store may block. The job holds the service
// by reference, so the service must outlive it.
Task<AuthResult<std::string>> fingerprint(AuthService& service) {
    auto job = [&service] { return auth_device_fingerprint(service); };
    co_return co_await service.runtime().run_blocking(std::move(job));
}

// --- Records --------------------------------------------------------------------------------

Result<uint64_t> required_u64(const json& object, std::string_view key) {
    // An absent key and an explicit null give the same "missing field" error.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return make_error(fmt::format("missing field `{}`", key));
    // A parsed negative or fractional number is not unsigned: 3600 passes, while -1 and 3600.0 get
    // the type error.
    if (!it->is_number_unsigned())
        return make_error(fmt::format("invalid type for `{}`: expected an unsigned integer", key));
    return it->get<uint64_t>();
}

// `AuthConfig`, its keys in the record's order.
Result<json> auth_config_from_json(const json& data) {
    if (!data.is_object()) return make_error("invalid type for `data`: expected an object");
    // The answer is rebuilt key by key instead of passing data through, so keys not listed here
    // never reach the page. The first bad field ends the function with its error, and a
    // half-filled record is not returned.
    json out = json::object();
    out["password_enabled"] = ZX_TRY(json_required_bool(data, "password_enabled"));
    auto providers = data.find("oauth_providers");
    if (providers == data.end() || providers->is_null()) return make_error("missing field `oauth_providers`");
    if (!providers->is_array()) return make_error("invalid type for `oauth_providers`: expected a sequence");
    // Every element is checked before the list is copied whole: one that is not a string refuses
    // the entire configuration, while an empty list passes.
    for (const auto& p : *providers)
        if (!p.is_string()) return make_error("invalid type for `oauth_providers`: expected a string");
    out["oauth_providers"] = *providers;
    for (const char* key : {"magic_link_ttl_seconds", "recovery_token_ttl_seconds", "refresh_token_ttl_seconds"})
        out[key] = ZX_TRY(required_u64(data, key));
    out["deep_link_scheme"] = ZX_TRY(json_required_string(data, "deep_link_scheme"));
    out["site_url"] = ZX_TRY(json_required_string(data, "site_url"));
    return out;
}

// An absent value becomes null instead of a missing key, so each device record carries the same
// set of keys.
json or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// One `DeviceInfo`, its eleven keys in the record's order.
Result<json> device_from_json(const json& d) {
    // The message names `devices` because d is an element of that array, not a field of its own.
    if (!d.is_object()) return make_error("invalid type for `devices`: expected an object");
    json out = json::object();
    out["id"] = ZX_TRY(json_required_string(d, "id"));
    out["fingerprint"] = ZX_TRY(json_required_string(d, "fingerprint"));
    out["platform"] = ZX_TRY(json_required_string(d, "platform"));
    out["hostname_hint"] = or_null(ZX_TRY(json_optional_string(d, "hostname_hint")));
    out["first_seen_at"] = ZX_TRY(required_u64(d, "first_seen_at"));
    out["last_heartbeat_at"] = ZX_TRY(required_u64(d, "last_heartbeat_at"));
    out["current_jwt_jti"] = or_null(ZX_TRY(json_optional_string(d, "current_jwt_jti")));
    out["status"] = ZX_TRY(json_required_string(d, "status"));
    out["last_app_version"] = or_null(ZX_TRY(json_optional_string(d, "last_app_version")));
    out["last_ip_country"] = or_null(ZX_TRY(json_optional_string(d, "last_ip_country")));
    out["is_current"] = ZX_TRY(json_required_bool(d, "is_current"));
    return out;
}

// Unwraps {"devices": [...]} to the bare array. One malformed device fails the whole list, so a
// page never shows a silently shortened one; an empty array is a valid answer.
Result<json> devices_from_json(const json& data) {
    if (!data.is_object()) return make_error("invalid type for `data`: expected an object");
    auto devices = data.find("devices");
    if (devices == data.end() || devices->is_null()) return make_error("missing field `devices`");
    if (!devices->is_array()) return make_error("invalid type for `devices`: expected a sequence");
    json out = json::array();
    for (const auto& d : *devices) out.push_back(ZX_TRY(device_from_json(d)));
    return out;
}

Result<json> revoked_count_from_json(const json& data) {
    if (!data.is_object()) return make_error("invalid type for `data`: expected an object");
    uint64_t count = ZX_TRY(required_u64(data, "revoked_count"));
    // Read as 64 bits first so that an oversized count is refused rather than truncated:
    // 4294967295 passes, 4294967296 gets this error.
    if (count > UINT32_MAX) return make_error(fmt::format("invalid value: integer `{}`, expected u32", count));
    return json(count);
}

// One path segment: unreserved characters stay, every other byte becomes %XX.
std::string encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: std::isalnum is undefined for negative values other than EOF,
    // and a negative c would index kHex out of range.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit, the low four the second. A slash is 0x2F,
            // so the digits are kHex[2] and kHex[15], and "a/b" becomes "a%2Fb".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A signed call for the session, without a body.
SessionCallBuilder signed_call(std::string method, std::string path, std::optional<json> body = std::nullopt) {
    // The builder copies its captures into the call and never moves them out, so it yields a
    // complete request each time it is invoked. The bearer and install secret come from the
    // session passed to that invocation, not from the moment the builder was made.
    return [method = std::move(method), path = std::move(path), body = std::move(body)](const AuthSession& s) {
        AuthCall call;
        call.method = method;
        call.path = path;
        call.bearer = s.access_token;
        call.install_secret = s.install_secret;
        call.body = body;
        return call;
    };
}

// Sends the built call and then reads its payload with read; a failed call returns its error
// before read is involved. Callers spell out T, because it cannot be deduced from a plain function
// passed where a std::function is expected.
template <typename T>
Task<AuthResult<T>> read_for_session(AuthService& service, SessionCallBuilder build,
                                     std::function<Result<T>(const json&)> read) {
    auto answer = co_await auth_call_for_session(service, std::move(build));
    if (!answer) co_return answer.take_error();
    co_return auth_read_payload<T>(*answer, read);
}

// For commands that need only success or failure: whatever the payload holds is accepted, and the
// callers discard it.
Result<json> any_data(const json& data) { return data; }

// --- Sign-out ---------------------------------------------------------------------------------

// Deletes the entries in order, each whatever became of the one before; the first failure.
AuthResult<void> delete_entries(AuthService& service, std::initializer_list<std::string_view> entries) {
    // Locked inside the blocking job and released when the job ends. A std::mutex must be unlocked
    // by the thread that locked it, so it must not be held across a co_await.
    std::lock_guard guard(service.keyring_lock());
    std::optional<AuthError> first;
    for (auto entry : entries)
        if (auto r = auth_keyring_delete(service.credentials(), entry); !r && !first) first = r.error();
    if (first) return *first;
    return {};
}

// The server sign-out (its outcome dropped), then the entries, the session and the event. A
// token entry left behind would sign the user in again at the next start: the command says so.
Task<Result<json>> sign_out(AuthService& service, bool forget_device) {
    // Comes first because the server call needs the session that is cleared below. Without a
    // session the request is skipped, and since its outcome is dropped, a server that cannot be
    // reached does not stop the local sign-out.
    if (auth_session_snapshot(service)) (void)co_await auth_call_for_session(service, auth_logout_call);
    // Only forgetting the device deletes the fingerprint entry as well; an ordinary sign-out
    // leaves it in the keyring.
    auto job = [&service, forget_device] {
        if (forget_device)
            return delete_entries(
                service, {kRefreshTokenEntry, kRecoveryTokenEntry, kInstallSecretEntry, kDeviceFingerprintEntry});
        return delete_entries(service, {kRefreshTokenEntry, kRecoveryTokenEntry, kInstallSecretEntry});
    };
    auto deleted = co_await service.runtime().run_blocking(std::move(job));
    // The session is cleared and the event sent even when a deletion failed, so the pages can show
    // the signed-out state while the command itself answers the error.
    auth_session_clear(service);
    service.emit(kStateEvent, "logged_out");
    co_return answer_null(std::move(deleted));
}

}  // namespace

// The handlers capture nothing and receive the service or context at each call, so registration
// keeps no state. The command names and argument keys are what the pages call by, and a rename
// here has to be matched there.
void register_auth_commands(CommandTable& table) {
    // --- Sign-in ---
    add_auth_task(table, "auth_get_config", [](AuthService& service, Args) -> Task<Result<json>> {
        // Only the path is set; the method and the other members keep the defaults of AuthCall.
        AuthCall call;
        call.path = "/api/auth/config";
        auto got = co_await auth_call(service.client(), std::move(call));
        if (!got) co_return text_of(got.error());
        co_return answer(auth_read_payload<json>(*got, auth_config_from_json));
    });
    add_auth_task(table, "auth_request_magic_link", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto email = ZX_CO_TRY(args.required<std::string>("email"));
        auto locale = ZX_CO_TRY(args.optional<std::string>("locale"));
        json body = json::object();
        // Copied, not moved, because the address is needed again for auth_sign_in_started after
        // the request.
        body["email"] = email;
        // French is the fallback when the page sends no locale.
        body["locale"] = locale.value_or("fr");
        body["intent"] = "login";
        auto got = co_await post(service, "/api/auth/magic-link/request", std::move(body));
        if (!got) co_return text_of(got.error());
        auto read = auth_read_response(*got);
        if (!read) co_return text_of(read.error());
        // Reached only once the server has accepted the request, so a refused one does not start a
        // sign-in. The address goes along because a returning magic link is taken at once only for
        // the address that was asked for.
        auth_sign_in_started(service, std::move(email));
        co_return json(nullptr);
    });
    // Close to the magic link request, but without an intent, and it does not call
    // auth_sign_in_started: asking for a reset does not count as starting a sign-in here.
    add_auth_task(table, "auth_password_reset_request", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto email = ZX_CO_TRY(args.required<std::string>("email"));
        auto locale = ZX_CO_TRY(args.optional<std::string>("locale"));
        json body = json::object();
        body["email"] = std::move(email);
        body["locale"] = locale.value_or("fr");
        auto got = co_await post(service, "/api/auth/password/reset/request", std::move(body));
        if (!got) co_return text_of(got.error());
        auto read = auth_read_response(*got);
        if (!read) co_return text_of(read.error());
        co_return json(nullptr);
    });
    add_auth_task(table, "auth_password_login", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto email = ZX_CO_TRY(args.required<std::string>("email"));
        auto password = ZX_CO_TRY(args.required<std::string>("password"));
        // Fetched before the request because the body carries it; when it fails, the password is
        // not sent.
        auto fp = co_await fingerprint(service);
        if (!fp) co_return text_of(fp.error());
        json body = json::object();
        body["email"] = std::move(email);
        body["password"] = std::move(password);
        // A copy, since the same fingerprint is moved into auth_install_issued below: the session
        // must be installed with the value the server was given.
        body["device_fp"] = *fp;
        auto got = co_await post(service, "/api/auth/password/login", std::move(body));
        if (!got) co_return text_of(got.error());
        auto issued = auth_read_session_response(*got);
        if (!issued) co_return text_of(issued.error());
        co_return answer_null(co_await auth_install_issued(service, std::move(*issued), std::move(*fp)));
    });
    add_auth_task(table, "auth_complete_magic_link", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto token = ZX_CO_TRY(args.required<std::string>("refreshToken"));
        auto done = co_await auth_complete_login(service, std::move(token));
        if (!done) co_return text_of(done.error());
        // Sent only after the login has completed; a refused token returns above, and this handler
        // then announces nothing.
        service.emit(kStateEvent, "logged_in");
        co_return json(nullptr);
    });
    add_auth_task(table, "auth_recovery_use", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto token = ZX_CO_TRY(args.required<std::string>("recoveryToken"));
        co_return answer_null(co_await auth_recover_session(service, std::move(token)));
    });
    table.add_main("auth_open_oauth_url", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto provider = ZX_TRY(args.required<std::string>("provider"));
        // The provider is pasted into the URL unencoded, which works because only these two exact
        // words pass; other spellings, capitals included, are refused.
        if (provider != "google" && provider != "apple") return make_error("provider non supporté");
        if (!ctx.app->auth) return text_of(AuthError::internal("compte indisponible"));
        if (!ctx.app->desktop) return make_error("Ouverture URL OAuth : aucun bureau");
        // The built-in origin, whatever ZEPHYRIX_API_URL says: the browser sign-in happens on the
        // real account site.
        AuthService& service = *ctx.app->auth;
        std::string url = service.client().options().builtin_origin + "/api/auth/oauth/" + provider + "/start";
        if (auto opened = ctx.app->desktop->open_uri(url); !opened)
            return make_error("Ouverture URL OAuth : " + opened.error());
        // Recorded only after the page has opened. There is no address to expect yet, as the
        // account is known only once the browser's link returns.
        auth_sign_in_started(service, std::nullopt);
        return json(nullptr);
    });
    add_auth_task(table, "auth_deep_link_answer", [](AuthService& service, Args args) -> Task<Result<json>> {
        bool accept = ZX_CO_TRY(args.required<bool>("accept"));
        auto question = ZX_CO_TRY(args.optional<uint64_t>("question"));
        // The null that follows says only that the answer was handed over, not what became of the
        // link. An omitted question is passed on as nullopt.
        auth_deep_link_answer(service, accept, question);
        co_return json(nullptr);
    });

    // --- Account state and sign-out ---
    table.add_main("auth_get_state", [](CommandContext& ctx, const Args&) -> Result<json> {
        // Without an account service the session stays empty and the command reports a signed-out
        // state instead of failing. One snapshot serves all the fields, so they describe the same
        // session.
        std::optional<AuthSession> session;
        if (ctx.app->auth) session = auth_session_snapshot(*ctx.app->auth);
        json state = json::object();
        state["logged_in"] = session.has_value();
        state["email"] = session ? json(session->user.email) : json(nullptr);
        state["locale"] = session ? json(session->user.locale) : json(nullptr);
        // Unix seconds. Estimated, because a token without a readable exp gets the fallback
        // lifetime in set_session.
        state["jwt_exp_estimated"] = session ? json(session->expires_at) : json(nullptr);
        state["app_version"] = kAppVersion;
        state["device_platform"] = "linux";
        // A side effect this query must keep: the pages ask for the state once their sign-in
        // dialog listens, so the call also tells the link handling that a question can now be
        // heard.
        if (ctx.app->auth) auth_deep_link_pages_listen(*ctx.app->auth);
        return state;
    });
    add_auth_task(table, "auth_has_local_state", [](AuthService& service, Args) -> Task<Result<json>> {
        // The keyring may block (D-Bus, an unlock prompt): never on the main thread.
        auto job = [&service] {
            // Stops at the first entry found. A failed read counts like an absent entry, so false
            // means that none could be read, not that the keyring is empty.
            for (auto entry : {kRefreshTokenEntry, kRecoveryTokenEntry, kInstallSecretEntry, kDeviceFingerprintEntry})
                if (auto value = auth_keyring_get(service.credentials(), entry); value && *value) return true;
            return false;
        };
        co_return json(co_await service.runtime().run_blocking(std::move(job)));
    });
    add_auth_task(table, "auth_logout", [](AuthService& service, Args) -> Task<Result<json>> {
        // Logging out requires a session, whereas auth_forget_device below has no such check and
        // can delete leftover entries while signed out.
        if (!auth_session_snapshot(service)) co_return text_of(AuthError::not_logged_in());
        co_return co_await sign_out(service, false);
    });
    add_auth_task(table, "auth_forget_device",
                  [](AuthService& service, Args) -> Task<Result<json>> { co_return co_await sign_out(service, true); });
    add_auth_task(table, "auth_check_password_setup_needed", [](AuthService& service, Args) -> Task<Result<json>> {
        auto methods =
            co_await read_for_session<AuthMethodsResponse>(service, auth_methods_call, auth_methods_from_json);
        if (!methods) co_return text_of(methods.error());
        // True only when the account has neither way in: a linked provider alone, or a password
        // alone, makes it false.
        co_return json(!methods->has_password && !methods->has_oauth_link);
    });
    add_auth_task(table, "auth_get_account_summary", [](AuthService& service, Args) -> Task<Result<json>> {
        auto methods =
            co_await read_for_session<AuthMethodsResponse>(service, auth_methods_call, auth_methods_from_json);
        if (!methods) co_return text_of(methods.error());
        json summary = json::object();
        summary["has_password"] = methods->has_password;
        summary["has_oauth_link"] = methods->has_oauth_link;
        summary["user_created_at"] = methods->user_created_at;
        co_return summary;
    });
    add_auth_task(table, "auth_password_set", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto next = ZX_CO_TRY(args.required<std::string>("newPassword"));
        auto current = ZX_CO_TRY(args.optional<std::string>("currentPassword"));
        json body = json::object();
        body["new_password"] = std::move(next);
        // The key is left out, not sent as null, when the page gives no current password.
        if (current) body["current_password"] = std::move(*current);
        auto done =
            co_await read_for_session<json>(service, signed_call("POST", "/api/auth/password/set", body), any_data);
        if (!done) co_return text_of(done.error());
        co_return json(nullptr);
    });

    // --- Devices ---
    add_auth_task(table, "devices_list", [](AuthService& service, Args) -> Task<Result<json>> {
        co_return answer(
            co_await read_for_session<json>(service, signed_call("GET", "/api/devices"), devices_from_json));
    });
    add_auth_task(table, "device_revoke", [](AuthService& service, Args args) -> Task<Result<json>> {
        auto id = ZX_CO_TRY(args.required<std::string>("id"));
        // Encoding keeps a slash or question mark in the id inside its one segment: "a/b" is
        // requested as /api/devices/a%2Fb.
        auto done = co_await read_for_session<json>(
            service, signed_call("DELETE", "/api/devices/" + encode_segment(id)), any_data);
        if (!done) co_return text_of(done.error());
        co_return json(nullptr);
    });
    // Answers the bare number of revoked devices. Unlike sign_out, this handler does not itself
    // clear the session or delete keyring entries.
    add_auth_task(table, "auth_logout_all", [](AuthService& service, Args) -> Task<Result<json>> {
        co_return answer(co_await read_for_session<json>(service, signed_call("DELETE", "/api/devices/all"),
                                                         revoked_count_from_json));
    });
}

}  // namespace zx
