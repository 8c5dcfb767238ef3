// Reading account answers: status and body to payload or the exact text the pages receive; the
// error texts of every kind; the request signature's known answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/client/auth_client.h"

namespace zx {
namespace {

// The status goes into both the answer and the HTTP response inside its transfer, as the two would
// agree after a real exchange. A reader that looks at either one sees the same number.
AuthAnswer answer(long status, std::string body) {
    AuthAnswer a;
    a.status = status;
    a.transfer.value.status = status;
    a.transfer.value.body = std::move(body);
    return a;
}

// The payload as compact JSON, or the error text.
std::string read_text(const AuthAnswer& a) {
    // The "data " prefix keeps a payload apart from an error text, so one expected string in the
    // table below can stand for both outcomes. A string payload keeps its JSON quotes: "x" reads
    // as data "x".
    auto r = auth_read_response(a);
    return r ? "data " + r->dump() : auth_error_message(r.error());
}

TEST(AuthReadResponse, StatusAndBodyGiveThePayloadOrTheExactText) {
    const std::string html = "<html><body><h1>404 Not Found</h1></body></html>";
    struct Case {
        long status;
        std::string body;
        std::string expected;  // exact, or a prefix when it ends with "…"
    };
    // In the 2xx rows the payload decides: `ok` must be present and a boolean, yet its value is
    // not what refuses an answer, since `ok:false` with `data:{}` still reads as data {}. A null
    // `data` counts as absent. In the 4xx rows a missing or malformed envelope falls back to http_
    // and the status: the 422 with `code` given twice becomes http_422, not "weird" or "twice".
    const std::vector<Case> cases = {
        {200, R"({"ok":true,"data":{"a":1}})", R"(data {"a":1})"},
        {204, R"({"ok":true,"data":"x","extra":[1,2],"error":null})", R"(data "x")"},
        {200, R"({"ok":false,"data":{},"error":{"code":"boom","detail":"d"}})", "data {}"},
        {200, R"({"ok":true})", "invalid_response: réponse serveur invalide : payload sans champ data"},
        {200, R"({"ok":true,"data":null})", "invalid_response: réponse serveur invalide : payload sans champ data"},
        {200, "not json", "invalid_response: réponse serveur invalide : json: …"},
        {200, R"({"data":{"a":1}})", "invalid_response: réponse serveur invalide : json: missing field `ok`"},
        {200, R"({"ok":"yes","data":1})", "invalid_response: réponse serveur invalide : json: invalid type for `ok`…"},
        {200, R"({"ok":true,"data":1,"error":"bad"})", "invalid_response: réponse serveur invalide : json: …"},
        {200, R"({"ok":true,"data":1,"data":2})",
         "invalid_response: réponse serveur invalide : json: duplicate field `data`"},
        {200, std::string("{\"ok\":true,\"data\":\"\xff\"}"),
         "invalid_response: réponse serveur invalide : Réponse non-UTF8 : …"},
        {400, R"({"ok":false,"error":{"code":"invalid_email"}})",
         "bad_request: requête invalide : invalid_email [invalid_email]"},
        {400, "", "bad_request: requête invalide : http_400 [http_400]"},
        {401, R"({"ok":false,"error":{"code":"invalid_credentials","detail":null}})",
         "unauthorized: authentification refusée : invalid_credentials [invalid_credentials]"},
        {403, R"({"ok":false,"error":{"code":"forbidden","detail":"secret detail"}})",
         "unauthorized: authentification refusée : forbidden [forbidden]"},
        {404, html, "unauthorized: authentification refusée : http_404 [http_404]"},
        {302, "", "unauthorized: authentification refusée : http_302 [http_302]"},
        {409, R"({"ok":false,"error":{"detail":"no code"}})", "conflict: conflit : http_409 [http_409]"},
        {409, R"({"ok":false,"error":{"code":"device_conflict"}})",
         "conflict: conflit : device_conflict [device_conflict]"},
        {422, R"({"ok":false,"error":{"code":"weird","code":"twice"}})",
         "unauthorized: authentification refusée : http_422 [http_422]"},
        {429, R"({"ok":false,"error":{"code":"slow_down"}})", "rate_limited: rate-limit dépassé (réessaie dans 60s)"},
        {503, "", "server_error: erreur serveur : 503: http_503"},
        {500, R"({"ok":false,"error":{"code":"db_down"}})", "server_error: erreur serveur : 500: db_down"},
    };
    // Each row goes through the same reader, and a mismatch does not stop the loop, so one run
    // reports all the rows that differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        std::string got = read_text(answer(c.status, c.body));
        // The mark is one character but several bytes in UTF-8. Its size() is taken off the end
        // below, so the whole character goes and not just its last byte.
        const std::string ellipsis = "…";
        if (c.expected.ends_with(ellipsis)) {
            // The rows that end with the mark stop where the JSON or UTF-8 library's own wording
            // begins. Only the text before it is compared, and the full text is printed on a
            // mismatch.
            EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - ellipsis.size()))) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
        // The 403 row is the one whose body carries this detail. The code reaches the error text,
        // while the server's free-text detail must stay out of it.
        EXPECT_EQ(got.find("secret detail"), std::string::npos);
    }
}

TEST(AuthReadResponse, SessionAnswersNeedACompleteIssuedSession) {
    // This fragment has no outer braces because it is spliced into the middle of the two bodies
    // below. Both therefore describe the same user and differ in the token fields.
    const std::string user = R"("user":{"id":"u1","email":"a@b.c","locale":"fr","plan":"free"})";
    // A null recovery token reads as no token, and the unknown `new_key` is ignored, so a server
    // may add fields without breaking the sign-in.
    auto ok = auth_read_session_response(
        answer(200, R"({"ok":true,"data":{"access_token":"a.b.c","refresh_token":"r","install_secret":"s",)" + user +
                        R"(,"recovery_token":null,"new_key":1}})"));
    ASSERT_TRUE(ok) << auth_error_message(ok.error());
    EXPECT_EQ(ok->user.email, "a@b.c");
    EXPECT_FALSE(ok->recovery_token);

    // The same session without its refresh token is refused as a whole. A partly filled session
    // would leave nothing to renew the login with.
    auto missing = auth_read_session_response(
        answer(200, R"({"ok":true,"data":{"access_token":"a.b.c","install_secret":"s",)" + user + "}}"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(auth_error_message(missing.error()),
              "invalid_response: réponse serveur invalide : json: missing field `refresh_token`");

    // A refusal is mapped by its status before any session field is looked for. The result is the
    // server's code, not a complaint about missing fields.
    auto refused = auth_read_session_response(answer(401, R"({"ok":false,"error":{"code":"refresh_reused"}})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AuthError::unauthorized("refresh_reused"));
}

TEST(AuthError, EveryKindHasItsCodeMessageAndDebugForm) {
    struct Case {
        AuthError error;
        std::string message;
        std::string debug;
    };
    // Kinds built from a server code show it twice in the message, as "c [c]", and as a named
    // field in the debug form. Kinds built from free text show it once, and the debug form escapes
    // quotes inside it. The restore and renewal tests compare log lines with these debug forms, so
    // a change here changes them too.
    const std::vector<Case> cases = {
        {AuthError::network("refused"), "network: réseau : refused", R"(Network("refused"))"},
        {AuthError::invalid_response("x"), "invalid_response: réponse serveur invalide : x", R"(InvalidResponse("x"))"},
        {AuthError::unauthorized("c"), "unauthorized: authentification refusée : c [c]",
         R"(Unauthorized { code: "c" })"},
        {AuthError::conflict("c"), "conflict: conflit : c [c]", R"(Conflict { code: "c" })"},
        {AuthError::rate_limited(60), "rate_limited: rate-limit dépassé (réessaie dans 60s)",
         "RateLimited { retry_after_seconds: 60 }"},
        {AuthError::bad_request("c"), "bad_request: requête invalide : c [c]", R"(BadRequest { code: "c" })"},
        {AuthError::server_error("503: http_503"), "server_error: erreur serveur : 503: http_503",
         R"(ServerError("503: http_503"))"},
        {AuthError::keyring("locked"), "keyring: keyring : locked", R"(Keyring("locked"))"},
        {AuthError::not_logged_in(), "not_logged_in: non connecté", "NotLoggedIn"},
        {AuthError::config_missing(), "config_missing: config absente", "ConfigMissing"},
        {AuthError::internal("say \"hi\""), "internal: interne : say \"hi\"", R"(Internal("say \"hi\""))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth_error_message(c.error), c.message);
        EXPECT_EQ(auth_error_debug(c.error), c.debug);
    }
}

TEST(AuthRequestMac, KnownAnswers) {
    struct Case {
        std::string secret, method, path, body, mac;
    };
    // The expected values are fixed text, so a change in what is signed, or in how the parts are
    // joined, shows up here even if signing and checking inside the program still agree. The rows
    // cover an empty body, a path kept in its escaped form, a JSON body, and a 100-character
    // secret with a lower-case method.
    const std::vector<Case> cases = {
        {"install-secret-123", "POST", "/api/auth/logout", "",
         "679ae22717a2888c7346f8890125ff4207d047b410fe7ac320a784575ed94186"},
        {"install-secret-123", "DELETE", "/api/devices/a%2Fb", "",
         "8d0a03a66d0f2373c21411b2cd36a87536ff74be3fb0dddaeaeff4ae9f9226e5"},
        {"install-secret-123", "POST", "/api/auth/password/set", R"({"new_password":"correct horse"})",
         "12e41ce83074a88d5cc7d30e73b01e1a64c4bf66d39a78184f71611a7bf006aa"},
        {std::string(100, 'k'), "post", "/api/sync/push", R"({"history":[]})",
         "e6fc9dca4898bceb8ab92f7506a4d19da99a36323476871e5e607cbe4e1a7dc2"},
    };
    // The timestamp is part of what is signed, so it is held at one value for these answers to
    // stay the same on every run.
    for (const auto& c : cases) EXPECT_EQ(auth_request_mac(c.secret, c.method, c.path, 1700000000, c.body), c.mac);
}

TEST(AuthSignRequest, AddsTheSignatureThenItsTimestamp) {
    HttpRequest request;
    // The signing call takes no time argument, so the test cannot know the timestamp in advance.
    // It reads it back from the header below.
    auto signed_request = auth_sign_request(request, "install-secret-123", "POST", "/api/auth/logout", "");
    ASSERT_EQ(signed_request.headers.size(), 2u);
    EXPECT_EQ(signed_request.headers[0].first, "X-App-Signature");
    EXPECT_EQ(signed_request.headers[1].first, "X-App-Signature-Timestamp");
    // Recomputing the signature with the timestamp that was sent proves that both headers speak of
    // the same moment. With two clock readings they could differ by a second, and a server
    // checking them would refuse the request.
    uint64_t ts = std::stoull(signed_request.headers[1].second);
    EXPECT_EQ(signed_request.headers[0].second,
              auth_request_mac("install-secret-123", "POST", "/api/auth/logout", ts, ""));
}

}  // namespace
}  // namespace zx
