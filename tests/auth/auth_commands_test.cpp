// The account commands against the fake account server: what each one sends (route, method,
// body bytes in key order, bearer and signature, which the fake checks), what it answers, and
// its failures as the pages receive them.

#include <gtest/gtest.h>

#include "auth/account_fixture.h"
#include "auth/keyring.h"

namespace zx {
namespace {

using test::AccountFixture;
using test::Events;
using test::FakeFailure;
using test::kEmail;
using test::kPassword;

// Calls the account commands by name with JSON arguments, as a page would, and then checks four
// things: the requests the fake server logged, the keyring entries, the session in memory and the
// events raised. Most tests that need a session begin with sign_in(). A call to fail() puts a
// prepared answer in front of the fake's own, for one request unless a count is given, so such
// answers must be used up exactly before later steps can rely on the real ones. Error texts are
// compared as the page gets them.
const std::string kNoData = "invalid_response: réponse serveur invalide : payload sans champ data";

TEST(SignInCommands, SendTheirBodiesAsTheServerReadsThem) {
    struct Case {
        std::string command, args, path, body;
    };
    const std::vector<Case> cases = {
        {"auth_request_magic_link", R"({"email":"ana@zephyrix.test"})", "/api/auth/magic-link/request",
         R"({"email":"ana@zephyrix.test","locale":"fr","intent":"login"})"},
        {"auth_request_magic_link", R"({"email":"ana@zephyrix.test","locale":null})", "/api/auth/magic-link/request",
         R"({"email":"ana@zephyrix.test","locale":"fr","intent":"login"})"},
        {"auth_request_magic_link", R"({"email":" Ana@zephyrix.test","locale":""})", "/api/auth/magic-link/request",
         R"({"email":" Ana@zephyrix.test","locale":"","intent":"login"})"},
        {"auth_password_reset_request", R"({"email":"ana@zephyrix.test","locale":"de"})",
         "/api/auth/password/reset/request", R"({"email":"ana@zephyrix.test","locale":"de"})"},
        {"auth_password_reset_request", R"({"email":"nobody@zephyrix.test"})", "/api/auth/password/reset/request",
         R"({"email":"nobody@zephyrix.test","locale":"fr"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        // A new fixture for each case keeps the request log empty, so exactly one entry can be
        // expected below.
        AccountFixture f;
        auto a = f.invoke(c.command, c.args);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value, json(nullptr));
        auto sent = f.sent(c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        // The body is compared as text, not as parsed JSON, so a change in the order of the keys
        // fails too.
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        // A header that was not sent reads as an empty text. There is no session yet, so there is
        // neither a bearer token nor a secret to sign with.
        EXPECT_EQ(sent[0].header("Authorization"), "");
        EXPECT_EQ(sent[0].header("X-App-Signature"), "");
    }
}

TEST(SignInCommands, PasswordLoginInstallsTheSessionWithoutAnEvent) {
    AccountFixture f;
    auto wrong = f.invoke("auth_password_login", R"({"email":"ana@zephyrix.test","password":"nope"})");
    EXPECT_EQ(wrong.error, "unauthorized: authentification refusée : invalid_credentials [invalid_credentials]");
    // A refused login must leave no half-made session behind.
    EXPECT_FALSE(auth_session_snapshot(*f.service));

    f.sign_in();
    auto sent = f.sent("/api/auth/password/login");
    // The log also holds the refused attempt, so the good login is the second entry.
    ASSERT_EQ(sent.size(), 2u);
    // One fingerprint has to appear in three places: the keyring, the login body and the session.
    // If they differed, the session would speak for another device than the one the server knows.
    std::string fp = *f.store.entry("auth_device_fp");
    EXPECT_EQ(sent[1].body, R"({"email":"ana@zephyrix.test","password":"correct-horse-42","device_fp":")" + fp + "\"}");
    EXPECT_EQ(auth_session_snapshot(*f.service)->device_fp, fp);
    EXPECT_TRUE(f.store.entry("auth_refresh_token"));
    EXPECT_TRUE(f.store.entry("auth_recovery_token"));
    // An absent entry compares unequal to the secret, so this also checks that the entry exists.
    EXPECT_EQ(f.store.entry("auth_install_secret"), auth_session_snapshot(*f.service)->install_secret);
    // A password login raises no event, unlike the magic link in the next test.
    EXPECT_TRUE(f.seen_events().empty());
    for (const auto& line : f.seen_lines()) EXPECT_EQ(line.find(kPassword), std::string::npos);

    auto state = f.invoke("auth_get_state");
    ASSERT_TRUE(state.ok);
    auto session = *auth_session_snapshot(*f.service);
    // Comparing the dumps checks the key order as well as the values. The expiry must be the one
    // held by the session, so it is read from there and not worked out again.
    EXPECT_EQ(state.value.dump(), json({{"logged_in", true},
                                        {"email", kEmail},
                                        {"locale", "fr"},
                                        {"jwt_exp_estimated", session.expires_at},
                                        {"app_version", "0.1.10"},
                                        {"device_platform", "linux"}})
                                      .dump());
}

TEST(SignInCommands, MagicCodeAndRecoveryTokenSignIn) {
    AccountFixture f;
    ASSERT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    // The code exists only in the mail that the request above made the fake send, so the request
    // must come first. The command takes it as a refresh token, which is why an unknown code is
    // refused as invalid_refresh_token.
    std::string code = f.server.mailbox().back().token;

    auto expired = f.invoke("auth_complete_magic_link", R"({"refreshToken":"rt_never_mailed"})");
    EXPECT_EQ(expired.error, "unauthorized: authentification refusée : invalid_refresh_token [invalid_refresh_token]");
    // A failed sign-in must not tell the pages that the state has changed.
    EXPECT_TRUE(f.seen_events().empty());

    auto done = f.invoke("auth_complete_magic_link", json{{"refreshToken", code}}.dump());
    ASSERT_TRUE(done.ok) << done.error;
    // The payload is JSON text, so the quotes belong to it. Comparing the whole list also rules
    // out a second event.
    EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "\"logged_in\""}}));
    EXPECT_EQ(auth_session_snapshot(*f.service)->user.email, kEmail);
    // The session carries the fingerprint it was issued for, whatever the kind of sign-in.
    const std::string fp = *f.store.entry("auth_device_fp");
    EXPECT_EQ(auth_session_snapshot(*f.service)->device_fp, fp);
    EXPECT_FALSE(f.store.entry("auth_recovery_token"));  // a refresh issues none

    // A password sign-in leaves a recovery token; then a new start: nothing in memory.
    f.sign_in();
    // A missing entry becomes an empty text and stops at the next line, instead of an empty
    // optional being read.
    auto recovery = f.store.entry("auth_recovery_token").value_or("");
    ASSERT_FALSE(recovery.empty());
    // Drops the session in memory; the recovery token was copied out above, so the test doesn't
    // depend on what happens to the keyring entry.
    auth_session_clear(*f.service);
    // Forgets the event of the magic link sign-in, so that the check below sees just what the
    // recovery raises.
    f.forget_events();
    auto recovered = f.invoke("auth_recovery_use", json{{"recoveryToken", recovery}}.dump());
    ASSERT_TRUE(recovered.ok) << recovered.error;
    ASSERT_TRUE(auth_session_snapshot(*f.service));
    EXPECT_EQ(auth_session_snapshot(*f.service)->device_fp, fp);
    EXPECT_TRUE(f.seen_events().empty());
    // A recovery token works once: the same one is refused the second time.
    auto spent = f.invoke("auth_recovery_use", json{{"recoveryToken", recovery}}.dump());
    EXPECT_EQ(spent.error, "unauthorized: authentification refusée : invalid_recovery_token [invalid_recovery_token]");
}

// Nobody is signed in here, yet auth_password_set and device_revoke complain about their arguments
// and not about the missing login. The arguments are therefore checked before the session.
TEST(SignInCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
    AccountFixture f;
    for (auto [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"auth_request_magic_link", "{}"},
             {"auth_password_login", R"({"email":"ana@zephyrix.test"})"},
             {"auth_password_set", R"({"newPassword":7})"},
             {"device_revoke", "{}"},
             {"auth_deep_link_answer", R"({"accept":"yes"})"},
         }) {
        SCOPED_TRACE(command);
        auto a = f.invoke(command, args);
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.error.starts_with("invalid args `")) << a.error;
    }
    EXPECT_TRUE(f.server.requests().empty());
    // Refused arguments leave no trace on the device either: no fingerprint has been made and
    // stored.
    EXPECT_FALSE(f.store.entry("auth_device_fp"));
}

TEST(SignInCommands, ConfigIsPassedOnInItsOrderAndReadStrictly) {
    AccountFixture f;
    auto a = f.invoke("auth_get_config");
    ASSERT_TRUE(a.ok) << a.error;
    // The text comparison pins the order of the keys as the server gave them.
    EXPECT_EQ(a.value.dump(),
              R"({"password_enabled":true,"oauth_providers":["google","apple"],"magic_link_ttl_seconds":900,)"
              R"("recovery_token_ttl_seconds":2592000,"refresh_token_ttl_seconds":2592000,)"
              R"("deep_link_scheme":"zephyrix","site_url":"https://zephyrix.app"})");

    struct Case {
        std::string body, error_start, names;
    };
    // This object is complete but for site_url, so the missing key is the one thing the reader can
    // object to. The last test below cuts off its closing brace to add more keys.
    const std::string config_without_site =
        R"({"password_enabled":false,"oauth_providers":[],"magic_link_ttl_seconds":1,)"
        R"("recovery_token_ttl_seconds":2,"refresh_token_ttl_seconds":3,"deep_link_scheme":"zephyrix"})";
    // A missing data and a null one give the same error. Otherwise the error must name the field
    // at fault, whether it is absent (site_url) or of the wrong type (password_enabled as a text).
    const std::vector<Case> cases = {
        {R"({"ok":true,"data":null})", kNoData, ""},
        {R"({"ok":true})", kNoData, ""},
        {R"({"ok":true,"data":)" + config_without_site + "}",
         "invalid_response: réponse serveur invalide : json: ", "site_url"},
        {R"({"ok":true,"data":{"password_enabled":"yes"}})",
         "invalid_response: réponse serveur invalide : json: ", "password_enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Status 200 makes sure that the failure comes from reading the body and not from the
        // status.
        f.server.fail("/api/auth/config", {.kind = FakeFailure::Kind::Body, .status = 200, .body = c.body});
        auto bad = f.invoke("auth_get_config");
        EXPECT_TRUE(bad.error.starts_with(c.error_start)) << bad.error;
        EXPECT_NE(bad.error.find(c.names), std::string::npos) << bad.error;
    }
    // ok false with a valid data is a success; an unknown key is dropped.
    f.server.fail("/api/auth/config", {.kind = FakeFailure::Kind::Body,
                                       .status = 200,
                                       .body = R"({"ok":false,"error":{"code":"x"},"data":)" +
                                               config_without_site.substr(0, config_without_site.size() - 1) +
                                               R"(,"site_url":"s","beta":1}})"});
    auto lax = f.invoke("auth_get_config");
    ASSERT_TRUE(lax.ok) << lax.error;
    EXPECT_FALSE(lax.value.contains("beta"));
    EXPECT_EQ(lax.value["site_url"], "s");
}

TEST(SignInCommands, RetriesFiveHundredsAndMapsStatuses) {
    AccountFixture f;
    // Three failures leave the fourth and last attempt to the fake itself, which accepts it: four
    // requests in all.
    f.server.fail("/api/auth/magic-link/request", {.kind = FakeFailure::Kind::Status, .status = 503}, 3);
    EXPECT_TRUE(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").ok);
    EXPECT_EQ(f.sent("/api/auth/magic-link/request").size(), 4u);

    // Four failures use up all four attempts, so the error reaches the page. They are also all
    // spent by then, and the next command gets the fake's own answer.
    f.server.fail("/api/auth/magic-link/request", {.kind = FakeFailure::Kind::Status, .status = 503}, 4);
    EXPECT_EQ(f.invoke("auth_request_magic_link", R"({"email":"ana@zephyrix.test"})").error,
              "server_error: erreur serveur : 503: http_503");
    EXPECT_EQ(f.invoke("auth_request_magic_link", R"({"email":"no-at-sign"})").error,
              "bad_request: requête invalide : invalid_email [invalid_email]");
    // One prepared 429 is enough to fail the command. If it were sent again, the second request
    // would meet the fake's own answer and succeed.
    f.server.fail("/api/auth/password/reset/request",
                  {.kind = FakeFailure::Kind::Status, .status = 429, .code = "rate_limited"});
    EXPECT_EQ(f.invoke("auth_password_reset_request", R"({"email":"ana@zephyrix.test"})").error,
              "rate_limited: rate-limit dépassé (réessaie dans 60s)");
    f.server.fail("/api/auth/password/reset/request",
                  {.kind = FakeFailure::Kind::Body, .status = 200, .body = R"({"ok":true,"data":null})"});
    // The command answers null on success, but a null data from the server is still an error: the
    // envelope is checked even when its content isn't passed on.
    EXPECT_EQ(f.invoke("auth_password_reset_request", R"({"email":"ana@zephyrix.test"})").error, kNoData);
}

TEST(SignInCommands, BrowserSignInOpensTheBuiltInPage) {
    struct Case {
        std::string provider, opened, error;
    };
    // The name must match exactly: a capital letter or a trailing space is refused, and then
    // nothing is opened.
    const std::vector<Case> cases = {
        {"google", test::kBuiltinOrigin + "/api/auth/oauth/google/start", ""},
        {"apple", test::kBuiltinOrigin + "/api/auth/oauth/apple/start", ""},
        {"Google", "", "provider non supporté"},
        {"apple ", "", "provider non supporté"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        AccountFixture f;  // ZEPHYRIX_API_URL points at the fake: the page does not follow it
        auto a = f.invoke("auth_open_oauth_url", json{{"provider", c.provider}}.dump());
        EXPECT_EQ(a.error, c.error);
        // An accepted provider opens one page, a refused one none; comparing the whole list checks
        // both.
        EXPECT_EQ(f.desktop.opened, c.opened.empty() ? std::vector<std::string>{} : std::vector{c.opened});
    }
    AccountFixture f;
    f.desktop.fail_open = true;
    // When the desktop can't open the page, its reason follows a fixed prefix in the error.
    EXPECT_EQ(f.invoke("auth_open_oauth_url", R"({"provider":"apple"})").error,
              "Ouverture URL OAuth : pas de gestionnaire");
    // The command hands an address to the desktop and sends nothing to the account server itself.
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(AccountState, SignedOutStateAndLocalTraces) {
    AccountFixture f;
    auto state = f.invoke("auth_get_state");
    // Signed out, the keys are still there with null values, so a page can read them without
    // testing for their presence. Version and platform don't depend on a session.
    EXPECT_EQ(state.value.dump(), R"({"logged_in":false,"email":null,"locale":null,"jwt_exp_estimated":null,)"
                                  R"("app_version":"0.1.10","device_platform":"linux"})");
    EXPECT_EQ(f.invoke("auth_has_local_state").value, json(false));
    // The fingerprint alone counts as a local trace, without tokens or a session.
    f.store.set_entry("auth_device_fp", std::string(64, 'a'));
    EXPECT_EQ(f.invoke("auth_has_local_state").value, json(true));
    // The entry is still in the store, but a keyring that can't be read is answered with false,
    // not with an error.
    f.store.fail_read("verrouillé");
    EXPECT_EQ(f.invoke("auth_has_local_state").value, json(false));
}

// auth_forget_device is left out on purpose of this list's rule: it works without a login, as its
// own test below shows.
TEST(AccountState, SessionCommandsNeedALogin) {
    AccountFixture f;
    for (const char* command : {"auth_logout", "auth_check_password_setup_needed", "auth_get_account_summary",
                                "devices_list", "auth_logout_all"})
        EXPECT_EQ(f.invoke(command).error, "not_logged_in: non connecté") << command;
    // These two need valid arguments, or they would fail on those before the login is looked at.
    EXPECT_EQ(f.invoke("auth_password_set", R"({"newPassword":"long enough 1"})").error, "not_logged_in: non connecté");
    EXPECT_EQ(f.invoke("device_revoke", R"({"id":"dev_1"})").error, "not_logged_in: non connecté");
    // The refusal is made locally, so no request goes out without a session.
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.seen_events().empty());
}

TEST(AccountState, MethodsAnswerSetupNeededAndSummary) {
    struct Case {
        std::string data;
        bool needed;
        std::string summary;
    };
    // Setup is needed when there is neither a password nor a linked provider: false and false give
    // true, and one of the two is enough for false. A creation time that is missing or null
    // becomes 0, and the unknown key x is dropped from the summary.
    const std::vector<Case> cases = {
        {R"({"has_password":false,"has_oauth_link":false})", true,
         R"({"has_password":false,"has_oauth_link":false,"user_created_at":0})"},
        {R"({"has_password":true,"has_oauth_link":false,"user_created_at":null})", false,
         R"({"has_password":true,"has_oauth_link":false,"user_created_at":0})"},
        {R"({"has_password":false,"has_oauth_link":true,"user_created_at":1700000000,"x":1})", false,
         R"({"has_password":false,"has_oauth_link":true,"user_created_at":1700000000})"},
    };
    AccountFixture f;
    f.sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::string body = R"({"ok":true,"data":)" + c.data + "}";
        f.server.fail("/api/auth/methods", {.kind = FakeFailure::Kind::Body, .status = 200, .body = body});
        EXPECT_EQ(f.invoke("auth_check_password_setup_needed").value, json(c.needed));
        // The first command has used up the prepared answer, so it is set again for the second
        // one.
        f.server.fail("/api/auth/methods", {.kind = FakeFailure::Kind::Body, .status = 200, .body = body});
        EXPECT_EQ(f.invoke("auth_get_account_summary").value.dump(), c.summary);
    }
    // The real answer goes with the bearer token.
    EXPECT_EQ(f.invoke("auth_check_password_setup_needed").value, json(false));
    EXPECT_TRUE(f.sent("/api/auth/methods").back().header("Authorization").starts_with("Bearer "));
}

TEST(AccountState, PasswordSetIsSignedAndSendsTheCurrentPasswordOnlyWhenGiven) {
    AccountFixture f;
    f.sign_in();
    struct Case {
        std::string args, body, error;
    };
    // The order matters, as all cases share one account: the last one really changes the password,
    // after which "correct-horse-42" would no longer be the current one. A current password that
    // is missing or null leaves its key out of the body, while one that is given is sent for the
    // server to judge.
    const std::vector<Case> cases = {
        {R"({"newPassword":"another-horse-7"})", R"({"new_password":"another-horse-7"})",
         "bad_request: requête invalide : current_password_required [current_password_required]"},
        {R"({"newPassword":"another-horse-7","currentPassword":null})", R"({"new_password":"another-horse-7"})",
         "bad_request: requête invalide : current_password_required [current_password_required]"},
        {R"({"newPassword":"another-horse-7","currentPassword":""})",
         R"({"new_password":"another-horse-7","current_password":""})",
         "bad_request: requête invalide : invalid_current_password [invalid_current_password]"},
        {R"({"newPassword":"short","currentPassword":"correct-horse-42"})",
         R"({"new_password":"short","current_password":"correct-horse-42"})",
         "bad_request: requête invalide : password_too_short [password_too_short]"},
        {R"({"newPassword":"another-horse-7","currentPassword":"correct-horse-42"})",
         R"({"new_password":"another-horse-7","current_password":"correct-horse-42"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto a = f.invoke("auth_password_set", c.args);
        EXPECT_EQ(a.error, c.error);
        // The log grows with each case, so the newest entry is the one that belongs to this call.
        auto sent = f.sent("/api/auth/password/set").back();
        EXPECT_EQ(sent.body, c.body);
        EXPECT_FALSE(sent.header("X-App-Signature").empty());
    }
    // The session and its tokens stay; the new password signs in.
    EXPECT_TRUE(auth_session_snapshot(*f.service));
    // Signing in with the new password proves that the server took the change and didn't just
    // answer well.
    EXPECT_TRUE(f.invoke("auth_password_login", R"({"email":"ana@zephyrix.test","password":"another-horse-7"})").ok);
}

TEST(SignOut, LogoutEndsTheSessionHereAndAtTheServer) {
    AccountFixture f;
    f.sign_in();
    // Read before the logout, to compare with what is left afterwards.
    std::string fp = *f.store.entry("auth_device_fp");
    auto a = f.invoke("auth_logout");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(f.sent("/api/auth/logout").size(), 1u);
    EXPECT_FALSE(auth_session_snapshot(*f.service));
    // Everything that could open or sign for the old session goes. The fingerprint checked below
    // stays, so the next sign-in here is the same device to the server.
    for (auto entry : {"auth_refresh_token", "auth_recovery_token", "auth_install_secret"})
        EXPECT_FALSE(f.store.entry(entry)) << entry;
    EXPECT_EQ(f.store.entry("auth_device_fp"), fp);
    EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "\"logged_out\""}}));
    // The session is gone after the first logout, so a second one is refused like any command that
    // needs a login.
    EXPECT_EQ(f.invoke("auth_logout").error, "not_logged_in: non connecté");
}

TEST(SignOut, AnUnreachableServerStillSignsOutAfterTheRetries) {
    // Logging out and forgetting the device share this path; what they do with the fingerprint is
    // the difference.
    for (bool forget : {false, true}) {
        SCOPED_TRACE(forget);
        AccountFixture f;
        f.sign_in();
        // As many failures as there are attempts, so the server never accepts the logout. The
        // command must succeed all the same, since the user has to be able to sign out without a
        // network.
        f.server.fail("/api/auth/logout", {.kind = FakeFailure::Kind::Status, .status = 502}, 4);
        auto a = f.invoke(forget ? "auth_forget_device" : "auth_logout");
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(f.sent("/api/auth/logout").size(), 4u);
        EXPECT_FALSE(auth_session_snapshot(*f.service));
        EXPECT_FALSE(f.store.entry("auth_refresh_token"));
        // Logout keeps the fingerprint, forgetting removes it: with forget false an entry is
        // expected, with true none.
        EXPECT_EQ(f.store.entry("auth_device_fp").has_value(), !forget);
        EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "\"logged_out\""}}));
    }
}

TEST(SignOut, AKeyringThatRefusesDeletesClearsTheSessionButSaysSo) {
    for (bool forget : {false, true}) {
        SCOPED_TRACE(forget);
        AccountFixture f;
        f.sign_in();
        // Set after the sign-in, which has stored its tokens by then, so that there is something
        // whose deletion can fail.
        f.store.fail_remove("collection verrouillée");
        auto a = f.invoke(forget ? "auth_forget_device" : "auth_logout");
        EXPECT_EQ(a.error, "keyring: keyring : collection verrouillée");
        // A failed deletion must not keep the user signed in: the session is dropped and the event
        // raised even though the command answers with an error.
        EXPECT_FALSE(auth_session_snapshot(*f.service));
        EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "\"logged_out\""}}));
        EXPECT_TRUE(f.store.entry("auth_refresh_token"));  // left behind, as the answer says
    }
}

TEST(SignOut, ForgetWithoutALoginSendsNothingAndForgetsTheDevice) {
    AccountFixture f;
    f.store.set_entry("auth_device_fp", std::string(64, 'b'));
    f.store.set_entry("auth_refresh_token", "rt_stale");
    auto a = f.invoke("auth_forget_device");
    ASSERT_TRUE(a.ok) << a.error;
    // A refresh token left in the keyring is not a session: it is deleted here without being sent.
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_FALSE(f.store.entry("auth_device_fp"));
    EXPECT_FALSE(f.store.entry("auth_refresh_token"));
    // The event is raised even though there was no session to end.
    EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "\"logged_out\""}}));
    // The next sign-in is a new device.
    f.sign_in();
    auto fp = f.store.entry("auth_device_fp");
    ASSERT_TRUE(fp);
    // A new value shows that the old fingerprint was not kept somewhere and used again.
    EXPECT_NE(*fp, std::string(64, 'b'));
}

TEST(Devices, ListRevokeAndRevokeAll) {
    AccountFixture f;
    // Both are added before the sign-in, which adds this device as the third. The indexes below
    // rest on that order: 0 is the android one, 1 the windows one, 2 this one.
    f.server.add_device(kEmail, std::string(64, 'c'), "android", std::nullopt);
    f.server.add_device(kEmail, std::string(64, 'd'), "windows", "Salon");
    f.sign_in();
    auto list = f.invoke("devices_list");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.value.size(), 3u);
    const std::vector<std::string> keys = {"id",
                                           "fingerprint",
                                           "platform",
                                           "hostname_hint",
                                           "first_seen_at",
                                           "last_heartbeat_at",
                                           "current_jwt_jti",
                                           "status",
                                           "last_app_version",
                                           "last_ip_country",
                                           "is_current"};
    for (const auto& d : list.value) {
        // The keys are gathered in the order they come, so each device must show the same eleven
        // in the same order, with null for a value the server left out.
        std::vector<std::string> got;
        for (const auto& [k, _] : d.items()) got.push_back(k);
        EXPECT_EQ(got, keys);
    }
    EXPECT_TRUE(list.value[2]["last_ip_country"].is_null());  // absent in the answer
    EXPECT_EQ(list.value[0]["last_ip_country"], "FR");
    EXPECT_TRUE(list.value[0]["hostname_hint"].is_null());
    EXPECT_EQ(list.value[1]["hostname_hint"], "Salon");
    EXPECT_EQ(list.value[2]["is_current"], true);
    auto sent = f.sent("/api/devices").back();
    EXPECT_EQ(sent.method, "GET");
    // The request has no body, but it is signed like those that have one.
    EXPECT_FALSE(sent.header("X-App-Signature").empty());

    // The id goes as one encoded segment, into the address and the signature alike: the fake
    // checks the signature before it looks the device up.
    EXPECT_EQ(f.invoke("device_revoke", R"({"id":"a/b c"})").error,
              "unauthorized: authentification refusée : device_not_found [device_not_found]");
    EXPECT_EQ(f.server.requests().back().target, "/api/devices/a%2Fb%20c");
    // This is the android device; removing it leaves the windows one and this one.
    std::string other = list.value[0]["id"];
    EXPECT_EQ(f.invoke("device_revoke", json{{"id", other}}.dump()).value, json(nullptr));

    auto all = f.invoke("auth_logout_all");
    ASSERT_TRUE(all.ok) << all.error;
    // The answer counts the other devices that were signed out: three, less the one revoked above
    // and less this one, makes 1. A second call finds none and answers 0.
    EXPECT_EQ(all.value, json(1));
    EXPECT_EQ(f.invoke("auth_logout_all").value, json(0));
    // This device's own session is spared, so the user stays signed in here.
    EXPECT_EQ(f.invoke("auth_get_state").value["logged_in"], true);
}

TEST(Devices, AMalformedAnswerFailsWhole) {
    struct Case {
        std::string name;
        FakeFailure failure;
        std::string error_start;
    };
    // The object is left open, without a closing brace or a status, so that a case can close it as
    // it is or add keys first. It also lacks keys that may be missing, such as hostname_hint, and
    // yet the error names status.
    const std::string entry =
        R"({"id":"d1","fingerprint":"f","platform":"linux","first_seen_at":1,"last_heartbeat_at":2,)"
        R"("is_current":true)";
    // One unreadable entry fails the whole answer; the page doesn't get a shortened list that
    // looks complete. The oversized case is 5 x 1024 x 1024 + 1 = 5242881 bytes, one above the
    // limit.
    const std::vector<Case> cases = {
        {"no status",
         {.kind = FakeFailure::Kind::Body, .status = 200, .body = R"({"ok":true,"data":{"devices":[)" + entry + "}]}}"},
         "invalid_response: réponse serveur invalide : json: missing field `status`"},
        {"data null", {.kind = FakeFailure::Kind::Body, .status = 200, .body = R"({"ok":true,"data":null})"}, kNoData},
        {"5 MiB and one byte",
         {.kind = FakeFailure::Kind::Oversized, .size = 5'242'881},
         "invalid_response: réponse serveur invalide : Réponse trop volumineuse (> 5242880 octets)"},
    };
    AccountFixture f;
    f.sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.server.fail("/api/devices", c.failure);
        auto a = f.invoke("devices_list");
        EXPECT_TRUE(a.error.starts_with(c.error_start)) << a.error;
    }
    // Empty account list and nulls everywhere optional.
    f.server.fail("/api/devices",
                  {.kind = FakeFailure::Kind::Body, .status = 200, .body = R"({"ok":true,"data":{"devices":[]}})"});
    // An account without devices in the answer gives an empty array, not null and not an error.
    EXPECT_EQ(f.invoke("devices_list").value, json::array());
    f.server.fail("/api/devices",
                  {.kind = FakeFailure::Kind::Body,
                   .status = 200,
                   .body = R"({"ok":true,"data":{"devices":[)" + entry +
                           R"(,"status":"active","hostname_hint":null,"current_jwt_jti":null,"last_app_version":null,)"
                           R"("last_ip_country":null}]}})"});
    auto nulls = f.invoke("devices_list");
    ASSERT_TRUE(nulls.ok) << nulls.error;
    // Now that the status is there, the entry is read, and an optional value given as null stays
    // null.
    EXPECT_EQ(nulls.value[0]["hostname_hint"], json(nullptr));
}

TEST(SessionRenewal, AnExpiredAccessTokenIsRenewedOnceAndTheCallRepeated) {
    AccountFixture f;
    f.sign_in();
    // Kept to show later that the renewal really replaced the token in the session.
    std::string old_token = auth_session_snapshot(*f.service)->access_token;
    *f.server_skew = 1000;  // past the fake's 900 s access tokens
    auto a = f.invoke("auth_get_account_summary");
    ASSERT_TRUE(a.ok) << a.error;
    // The first request is refused because the token has expired, one refresh follows and the
    // request goes out again: one refresh and two requests for a single command.
    EXPECT_EQ(f.sent("/api/auth/refresh").size(), 1u);
    EXPECT_EQ(f.sent("/api/auth/methods").size(), 2u);
    EXPECT_NE(auth_session_snapshot(*f.service)->access_token, old_token);

    // A refusal that renewing cannot mend stands after one renewal.
    f.server.fail("/api/auth/methods", {.kind = FakeFailure::Kind::Status, .status = 401, .code = "session_revoked"},
                  2);
    // Both prepared refusals are used: one for the first request, one for the repeated request
    // after the renewal. A further round would meet the fake's own answer and hide the error.
    EXPECT_EQ(f.invoke("auth_check_password_setup_needed").error,
              "unauthorized: authentification refusée : session_revoked [session_revoked]");
    // The log covers the whole test: each command adds one refresh and two requests, which makes 2
    // here and 4 below.
    EXPECT_EQ(f.sent("/api/auth/refresh").size(), 2u);
    EXPECT_EQ(f.sent("/api/auth/methods").size(), 4u);
}

}  // namespace
}  // namespace zx
