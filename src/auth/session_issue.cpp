/*
 * Exchanges a refresh or recovery token at the account server for a session, writes its tokens to
 * the credential store and then installs it in the service. Boot restore, links, direct logins and
 * renewal all use this exchange and differ in how they report the outcome. A refusal by the server
 * during restore or renewal deletes the stored login, while other failures leave it in place.
 * Renewals that overlap share one exchange, and calls made for a session use that renewal to retry
 * once after a 401.
 */
#include "auth/session_issue.h"

#include <fmt/format.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "auth/keyring.h"

namespace zx {

namespace {

constexpr const char* kStateEvent = "auth-state-changed";
constexpr const char* kLinkErrorEvent = "auth-deep-link-error";

// Decides whether restore and renewal delete the stored login. It can go by the kind alone because
// issue_by has already turned Unauthorized or Conflict answers that did not come from the account
// server into Network.
bool is_refusal(const AuthError& error) {
    return error.kind == AuthError::Kind::Unauthorized || error.kind == AuthError::Kind::Conflict;
}

// The credential-store steps run on the blocking pool.
Task<AuthResult<std::optional<std::string>>> stored_refresh_token(AuthService& service) {
    // Capturing the service by reference works because this coroutine stays suspended until the
    // job has ended.
    auto job = [&service] { return auth_keyring_get(service.credentials(), kRefreshTokenEntry); };
    co_return co_await service.runtime().run_blocking(std::move(job));
}

Task<AuthResult<std::string>> fingerprint(AuthService& service) {
    auto job = [&service] { return auth_device_fingerprint(service); };
    co_return co_await service.runtime().run_blocking(std::move(job));
}

// The server no longer knows the login: the stored tokens and the session go.
Task<void> forget_login(AuthService& service) {
    // The stored tokens go first, then the session in memory, and the event comes last, so a page
    // that reacts to "logged_out" no longer finds the old session. The device fingerprint survives
    // for the next login.
    auto job = [&service] {
        auth_keyring_clear(service);
        // The clearing has no result to pass on; this value is ignored.
        return true;
    };
    co_await service.runtime().run_blocking(std::move(job));
    auth_session_clear(service);
    service.emit(kStateEvent, "logged_out");
}

// The account server's own refusal of a token: 401, 404 or 409 with its error envelope. A
// captive portal, a proxy or a server being redeployed answers 302, 403 or an HTML page: those
// say nothing about the login.
bool refused_by_server(const AuthAnswer& answer) {
    // Status and envelope must both fit: a 401 with an HTML body fails at the envelope, and a 403
    // fails here even if its body is a proper error envelope.
    if (answer.status != 401 && answer.status != 404 && answer.status != 409) return false;
    auto text = util_body_of(answer.transfer);
    if (!text) return false;
    auto envelope = api_response_from_text(*text);
    return envelope && envelope->error;
}

// Posts the token under `token_key`, so one function serves both endpoints: a refresh sends
// {"refresh_token": ..., "device_fp": ...}, a recovery the same with "recovery_token". Nothing is
// stored here; the caller must persist the returned session, whose tokens exist nowhere else on
// this computer.
Task<AuthResult<IssuedSession>> issue_by(AuthHttpClient& client, std::string path, std::string token_key,
                                         std::string token, std::string device_fp) {
    AuthCall call;
    call.method = "POST";
    call.path = std::move(path);
    json body = json::object();
    body[token_key] = std::move(token);
    body["device_fp"] = std::move(device_fp);
    call.body = std::move(body);
    call.send.spends_single_use_token = true;
    auto answer = co_await auth_call(client, std::move(call));
    if (!answer) co_return answer.take_error();
    auto issued = auth_read_session_response(*answer);
    // Only the server's refusal may make a caller forget the login; anything else between here
    // and the server is the network's failure.
    if (!issued && is_refusal(issued.error()) && !refused_by_server(*answer))
        co_return AuthError::network(
            fmt::format("réponse HTTP {} qui ne vient pas du serveur de compte", answer->status));
    co_return issued;
}

// Returns the session together with the fingerprint that was sent for it, so that a later install
// uses the same value. Stopping before the install lets a caller look at the account first.
Task<AuthResult<IssuedLogin>> issue_login(AuthService& service, std::string path, std::string token_key,
                                          std::string token) {
    // Read before the exchange: if the credential store fails here, the token has not been sent
    // and is still unspent.
    auto fp = co_await fingerprint(service);
    if (!fp) co_return fp.take_error();
    // The fingerprint is copied into the request, not moved, because it is returned with the
    // session below.
    auto issued = co_await issue_by(service.client(), std::move(path), std::move(token_key), std::move(token), *fp);
    if (!issued) co_return issued.take_error();
    co_return IssuedLogin{std::move(*issued), std::move(*fp)};
}

// Exchange and install in one go, for callers that have no question to ask about the account in
// between.
Task<AuthResult<void>> login_with(AuthService& service, std::string path, std::string token_key, std::string token) {
    auto login = co_await issue_login(service, std::move(path), std::move(token_key), std::move(token));
    if (!login) co_return login.take_error();
    co_return co_await auth_install_issued(service, std::move(login->issued), std::move(login->device_fp));
}

constexpr const char* kConsumeFailedLine = "[auth] consume failed: ";

// Ends every link sign-in in one of two ways: "logged_in" on success, or a log line with the full
// error and an event that carries only the fixed `failure` code, so the pages never get the
// error's details.
void link_outcome(AuthService& service, const AuthResult<void>& outcome, const char* line_head, const char* failure) {
    if (outcome) {
        service.emit(kStateEvent, "logged_in");
        return;
    }
    service.log(line_head + auth_error_message(outcome.error()));
    service.emit(kLinkErrorEvent, failure);
}

}  // namespace

Result<AuthMethodsResponse> auth_methods_from_json(const json& data) {
    if (!data.is_object()) return make_error("invalid type for `data`: expected an object");
    AuthMethodsResponse out;
    out.has_password = ZX_TRY(json_required_bool(data, "has_password"));
    out.has_oauth_link = ZX_TRY(json_required_bool(data, "has_oauth_link"));
    // A missing or null creation time is accepted and leaves the field as initialised. Any other
    // value must be an unsigned integer: -1, 1.5 or "12" fails the whole answer.
    if (auto it = data.find("user_created_at"); it != data.end() && !it->is_null()) {
        if (!it->is_number_unsigned())
            return make_error("invalid type for `user_created_at`: expected an unsigned integer");
        out.user_created_at = it->get<uint64_t>();
    }
    return out;
}

Task<AuthResult<IssuedSession>> auth_refresh_request(AuthHttpClient& client, std::string refresh_token,
                                                     std::string device_fp) {
    co_return co_await issue_by(client, "/api/auth/refresh", "refresh_token", std::move(refresh_token),
                                std::move(device_fp));
}

// Persists first and installs in memory only if that worked, so a store failure is returned with
// the service's current session untouched. Entries written before the failure stay in the store.
Task<AuthResult<void>> auth_install_issued(AuthService& service, IssuedSession issued, std::string device_fp) {
    // `issued` is a parameter kept in the coroutine frame, so the reference stays valid while the
    // job runs on another thread.
    auto job = [&service, &issued] { return auth_persist_session(service, issued); };
    auto persisted = co_await service.runtime().run_blocking(std::move(job));
    if (!persisted) co_return persisted.take_error();
    co_return set_session(service, issued, std::move(device_fp));
}

Task<AuthResult<void>> auth_complete_login(AuthService& service, std::string refresh_token) {
    co_return co_await login_with(service, "/api/auth/refresh", "refresh_token", std::move(refresh_token));
}

Task<AuthResult<void>> auth_recover_session(AuthService& service, std::string recovery_token) {
    co_return co_await login_with(service, "/api/auth/recovery", "recovery_token", std::move(recovery_token));
}

// Carries the install secret besides the access token, unlike auth_methods_call, which sends the
// token alone.
AuthCall auth_logout_call(const AuthSession& session) {
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/logout";
    call.bearer = session.access_token;
    call.install_secret = session.install_secret;
    return call;
}

AuthCall auth_methods_call(const AuthSession& session) {
    AuthCall call;
    call.method = "GET";
    call.path = "/api/auth/methods";
    call.bearer = session.access_token;
    return call;
}

// Takes the session by value so the coroutine owns it across its suspensions. It changes nothing
// locally, which is why it also serves to end a session that was never installed here.
Task<AuthResult<void>> auth_logout_request(AuthHttpClient& client, AuthSession session) {
    auto answer = co_await auth_call(client, auth_logout_call(session));
    if (!answer) co_return answer.take_error();
    // An HTTP answer alone is not success: it is read for an error from the server, and its
    // payload is then ignored.
    auto data = auth_read_response(*answer);
    if (!data) co_return data.take_error();
    co_return AuthResult<void>{};
}

Task<AuthResult<AuthMethodsResponse>> auth_fetch_methods(AuthHttpClient& client, AuthSession session) {
    auto answer = co_await auth_call(client, auth_methods_call(session));
    if (!answer) co_return answer.take_error();
    co_return auth_read_payload<AuthMethodsResponse>(*answer, auth_methods_from_json);
}

// Runs the stored login through a refresh at start-up. Failures are reported to the log only; the
// pages hear "restored" on success and "logged_out" when the server refused the token.
Task<void> restore_session_at_boot(AuthService& service) {
    const std::string failed = "[auth] try_restore_session_at_boot: ";
    auto stored = co_await stored_refresh_token(service);
    if (!stored) {
        service.log(failed + auth_error_debug(stored.error()));
        co_return;
    }
    if (!*stored) co_return;  // signed out: nothing to restore, nothing to say
    auto fp = co_await fingerprint(service);
    if (!fp) {
        service.log(failed + auth_error_debug(fp.error()));
        co_return;
    }
    auto issued = co_await auth_refresh_request(service.client(), std::move(**stored), *fp);
    if (!issued) {
        // Only a refusal deletes the login. Starting without a network, for example, yields
        // another kind, so the stored token stays and the next start can try again.
        if (is_refusal(issued.error())) {
            co_await forget_login(service);
        } else {
            service.log("[auth] restore_session_at_boot: " + auth_error_debug(issued.error()));
        }
        co_return;
    }
    auto installed = co_await auth_install_issued(service, std::move(*issued), std::move(*fp));
    if (!installed) {
        service.log(failed + auth_error_debug(installed.error()));
        co_return;
    }
    service.emit(kStateEvent, "restored");
}

// Exchanges and installs without a question, so the caller must have settled beforehand that the
// user wants this account.
Task<void> auth_deep_link_consume(AuthService& service, std::string refresh_token) {
    auto outcome = co_await auth_complete_login(service, std::move(refresh_token));
    link_outcome(service, outcome, kConsumeFailedLine, "magic_link_failed");
}

Task<void> auth_deep_link_recovery(AuthService& service, std::string recovery_token) {
    auto outcome = co_await auth_recover_session(service, std::move(recovery_token));
    link_outcome(service, outcome, "[auth] recovery failed: ", "recovery_failed");
}

// Exchanges the token without storing or installing anything, so a link's account can be compared
// or shown to the user before auth_deep_link_install finishes the login.
Task<AuthResult<IssuedLogin>> auth_issue_login(AuthService& service, std::string refresh_token) {
    co_return co_await issue_login(service, "/api/auth/refresh", "refresh_token", std::move(refresh_token));
}

Task<void> auth_deep_link_install(AuthService& service, IssuedLogin login) {
    auto outcome = co_await auth_install_issued(service, std::move(login.issued), std::move(login.device_fp));
    link_outcome(service, outcome, kConsumeFailedLine, "magic_link_failed");
}

// For an exchange that failed before there was anything to install; wrapping the error as an
// outcome gives it the same log line and event as a failed install.
void auth_deep_link_consume_failed(AuthService& service, const AuthError& error) {
    link_outcome(service, AuthResult<void>(error), kConsumeFailedLine, "magic_link_failed");
}

// --- Renewal -----------------------------------------------------------------------------

namespace {

using Renewal = AuthService::Renewal;

// Setting the outcome and taking the list under one lock means a waiter is either in the list
// taken here or finds the outcome when it registers; none is missed or resumed twice. The
// callbacks run after the lock is released.
void finish(Renewal& renewal, const AuthResult<void>& outcome) {
    std::vector<std::function<void(const AuthResult<void>&)>> waiters;
    {
        std::lock_guard guard(renewal.lock);
        renewal.outcome = outcome;
        waiters.swap(renewal.waiters);
    }
    for (auto& resume : waiters) resume(outcome);
}

// Suspends a caller until finish() publishes the outcome of a renewal that another caller leads.
Task<AuthResult<void>> wait_for(std::shared_ptr<Renewal> renewal) {
    auto executor = co_await boost::asio::this_coro::executor;
    // Named: a capturing lambda made inside the co_await would be destroyed twice by GCC 12.
    auto initiation = [renewal, executor](auto handler) {
        // The completion handler is move-only; the waiters list holds copyable callables.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared, executor](const AuthResult<void>& outcome) {
            // Posting to the waiter's own executor keeps its coroutine from running inside
            // finish() on the leader's thread, or inside the initiation when the outcome is
            // already there.
            boost::asio::post(executor, [shared, outcome] { std::move (*shared)(outcome); });
        };
        std::unique_lock guard(renewal->lock);
        // The leader may have finished between auth_renew_session releasing its lock and this
        // point. The check and the push below share one lock, since a waiter added after the list
        // was taken would never be resumed.
        if (renewal->outcome) {
            auto outcome = *renewal->outcome;
            guard.unlock();
            resume(outcome);
            return;
        }
        renewal->waiters.push_back(std::move(resume));
    };
    // The completion signature has no error code or exception first, so the co_await yields the
    // AuthResult itself.
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(AuthResult<void>)>(
        std::move(initiation), boost::asio::use_awaitable);
}

// The steps of the boot restore, but with the outcome returned to the caller. A refusal forgets
// the login and is still returned, so those who wait learn why the renewal failed.
Task<AuthResult<void>> renew_once(AuthService& service) {
    auto stored = co_await stored_refresh_token(service);
    if (!stored) co_return stored.take_error();
    if (!*stored) co_return AuthError::not_logged_in();
    auto fp = co_await fingerprint(service);
    if (!fp) co_return fp.take_error();
    auto issued = co_await auth_refresh_request(service.client(), std::move(**stored), *fp);
    if (!issued) {
        if (is_refusal(issued.error()))
            co_await forget_login(service);
        else
            service.log("[auth] renew_session: " + auth_error_debug(issued.error()));
        co_return issued.take_error();
    }
    co_return co_await auth_install_issued(service, std::move(*issued), std::move(*fp));
}

}  // namespace

// Lets one caller lead and the rest wait, because the stored refresh token can be spent once: a
// second parallel exchange could be refused and make renew_once forget a login that was just
// renewed. If three calls get a 401 together, the first creates the Renewal and sends the request,
// the others raise the caller count to 2 and 3 and wait, and all three get the same outcome.
Task<AuthResult<void>> auth_renew_session(AuthService& service) {
    std::shared_ptr<Renewal> renewal;
    bool leads = false;
    {
        std::lock_guard guard(service.renewal_lock());
        if (!service.renewal()) {
            service.renewal() = std::make_shared<Renewal>();
            service.renewal_callers() = 0;
            leads = true;
        }
        ++service.renewal_callers();
        // This copy keeps the Renewal alive for the leader and each waiter after the service drops
        // its own pointer.
        renewal = service.renewal();
    }
    if (!leads) co_return co_await wait_for(std::move(renewal));
    auto outcome = co_await renew_once(service);
    {
        // Callers from now on start a renewal of their own.
        std::lock_guard guard(service.renewal_lock());
        service.renewal().reset();
    }
    // Comes after the reset, so a resumed waiter that asks again starts a fresh renewal instead of
    // joining the finished one.
    finish(*renewal, outcome);
    co_return outcome;
}

// Sends a call with the current session and, on a 401, renews and sends it once more. `build` can
// run twice, with different sessions, so it must produce a complete call each time.
Task<AuthResult<AuthAnswer>> auth_call_for_session(AuthService& service, SessionCallBuilder build) {
    auto session = auth_session_snapshot(service);
    if (!session) co_return AuthError::not_logged_in();
    auto answer = co_await auth_call(service.client(), build(*session));
    // Transport failures and every status but 401 go straight back, as a new access token would
    // not change them.
    if (!answer || answer->status != 401) co_return answer;
    auto renewed = co_await auth_renew_session(service);
    // The caller gets the original 401 answer here, not the renewal's error.
    if (!renewed) co_return answer;
    // A new snapshot is needed because the first still holds the rejected access token. It can be
    // empty if the session was cleared in the meantime.
    session = auth_session_snapshot(service);
    if (!session) co_return answer;
    // The second answer is final even if it is another 401, so a call causes at most one renewal.
    co_return co_await auth_call(service.client(), build(*session));
}

}  // namespace zx
