// The fake account server checks itself through the account client: its tokens verify with its
// printed key, signed routes refuse a wrong secret or a stale timestamp, refresh tokens are
// single-use and rotate, and the failures on demand come out as the client reads them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <future>
#include <string>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "fakes/fake_account_server.h"
#include "util/time.h"

namespace zx {
namespace {

using test::AuthClientFixture;
using test::FakeAccountServer;
using test::FakeFailure;
using namespace std::chrono_literals;

// Two fingerprints that stand for two devices. Logins with different ones give separate device
// records, and a refresh token issued to the first is refused when it is presented with the
// second.
constexpr const char* kFp = "aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11";
constexpr const char* kOtherFp = "bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22";

// Folds the two places where a call can fail into one string: first the call itself, then the
// envelope read from its answer. Success gets the prefix "data " followed by the dumped payload,
// so a test can match success or a given error by comparing a prefix.
std::string outcome(const AuthResult<AuthAnswer>& r) {
    if (!r) return auth_error_message(r.error());
    auto data = auth_read_response(*r);
    return data ? "data " + data->dump() : auth_error_message(data.error());
}

// Strict decoding: with no ignore set and no end pointer, libsodium rejects a foreign character or
// a leftover tail. The marker returned on failure is not 64 bytes long and is not JSON, so it
// cannot pass for a signature or for claims.
std::string unpadded_b64url_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return "<not base64url>";
    // The buffer was sized by the encoded text, which is longer than the decoded bytes: the 86
    // characters of an Ed25519 signature give 64 bytes. Without this cut, zero bytes would trail
    // the result and the size checks would fail.
    out.resize(len);
    return out;
}

// The order of the members matters: the client is built from the server's origin, so the server
// must be declared first. Destruction runs the other way, and the client goes before the server it
// talks to.
struct Fixture {
    FakeAccountServer server;
    AuthClientFixture f{server.origin()};

    Fixture() { server.add_user("ana@example.org", "correct horse battery"); }

    // Signs in with the password of the account added above. Each call opens another session with
    // its own secret; pass another fingerprint to sign in as a second device.
    IssuedSession login(const char* fp = kFp) {
        auto answer = f.call(
            {.method = "POST",
             .path = "/api/auth/password/login",
             .body = json{{"email", "ana@example.org"}, {"password", "correct horse battery"}, {"device_fp", fp}}});
        EXPECT_TRUE(answer) << outcome(answer);
        auto session = auth_read_session_response(*answer);
        EXPECT_TRUE(session) << auth_error_message(session.error());
        return *session;
    }
};

TEST(FakeAccountServer, TokensVerifyWithThePrintedKeyAndEachLoginHasItsOwnSecret) {
    Fixture x;
    IssuedSession first = x.login();
    IssuedSession second = x.login(kOtherFp);
    EXPECT_NE(first.install_secret, second.install_secret);
    EXPECT_TRUE(first.recovery_token);

    std::string token = first.access_token;
    // The first and last dots bound the payload of header.payload.signature. They are equal when
    // the token has one dot or none, and the slicing below would then be meaningless.
    auto dot1 = token.find('.'), dot2 = token.rfind('.');
    ASSERT_NE(dot1, dot2);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    std::string pk_hex = x.server.public_key_hex();
    // Checked before decoding because a shorter string would also decode without error and leave
    // the end of the 32-byte key unset.
    ASSERT_EQ(pk_hex.size(), 64u);
    ASSERT_EQ(sodium_hex2bin(pk, sizeof pk, pk_hex.data(), pk_hex.size(), nullptr, nullptr, nullptr), 0);
    std::string sig = unpadded_b64url_decode(token.substr(dot2 + 1));
    ASSERT_EQ(sig.size(), crypto_sign_BYTES);
    // The signature covers the encoded text before the last dot, exactly as sent, so the raw token
    // is passed with length dot2 and not the decoded JSON.
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                          reinterpret_cast<const unsigned char*>(token.data()), dot2, pk),
              0);
    EXPECT_EQ(json::parse(unpadded_b64url_decode(token.substr(0, dot1)))["alg"], "EdDSA");
    // The length leaves out both dots: with dot1 = 5 and dot2 = 12 it takes 6 characters, from 6
    // to 11.
    auto claims = json::parse(unpadded_b64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
    EXPECT_GT(claims["exp"].get<int64_t>(), now_unix_secs());
    EXPECT_TRUE(claims["jti"].is_string());
    EXPECT_EQ(token.find('='), std::string::npos);

    auto methods = x.f.call({.path = "/api/auth/methods", .bearer = first.access_token});
    // Only a prefix is compared, as the answer may go on with user_created_at. The comparison
    // depends on the order of the keys in the dump.
    EXPECT_TRUE(outcome(methods).starts_with(R"(data {"has_password":true,"has_oauth_link":false)"))
        << outcome(methods);
}

TEST(FakeAccountServer, SignedRoutesNeedTheSessionSecretAndAFreshTimestamp) {
    Fixture x;
    IssuedSession s = x.login();
    struct Case {
        std::string name;
        std::string secret;
        int64_t skew;             // seconds added to the timestamp
        std::string signed_path;  // the path the signature covers
        std::string expected;
    };
    const std::string refused = "unauthorized: authentification refusée : invalid_signature [invalid_signature]";
    // The skews of -299 and -301 fall on either side of the 300 s window. In the last case the
    // request still goes to /api/devices while its signature covers another path, which shows that
    // the path is part of what is checked.
    const std::vector<Case> cases = {
        {"right secret", s.install_secret, 0, "/api/devices", "data {\"devices\""},
        {"clock 299 s behind", s.install_secret, -299, "/api/devices", "data {\"devices\""},
        {"wrong secret", "not-the-secret", 0, "/api/devices", refused},
        {"stale timestamp", s.install_secret, -301, "/api/devices", refused},
        {"another path signed", s.install_secret, 0, "/api/devices/all", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built step by step instead of through the fixture's call, which signs correctly by
        // itself when given a secret; here the secret, the path and the time must each be open to
        // change.
        auto request = auth_request(*x.f.client, "GET", "/api/devices");
        ASSERT_TRUE(request);
        auth_set_bearer(*request, s.access_token);
        // The same value goes into the signature and into the timestamp header. If they differed,
        // even the cases meant to pass would be refused.
        uint64_t ts = static_cast<uint64_t>(now_unix_secs() + c.skew);
        request->headers.emplace_back("X-App-Signature", auth_request_mac(c.secret, "GET", c.signed_path, ts, ""));
        request->headers.emplace_back("X-App-Signature-Timestamp", std::to_string(ts));
        auto r = x.f.run(auth_send_with_retry(*x.f.client, *request));
        EXPECT_TRUE(outcome(r).starts_with(c.expected)) << outcome(r);
    }
    // Signed by the client itself: the device list marks this device as the current one.
    auto list = x.f.call({.path = "/api/devices", .bearer = s.access_token, .install_secret = s.install_secret});
    auto data = auth_read_response(*list);
    ASSERT_TRUE(data);
    // One device, because this test signed in once, with kFp.
    ASSERT_EQ((*data)["devices"].size(), 1u);
    EXPECT_EQ((*data)["devices"][0]["fingerprint"], kFp);
    EXPECT_EQ((*data)["devices"][0]["is_current"], true);
}

TEST(FakeAccountServer, RefreshAndRecoveryTokensAreSingleUseAndRotate) {
    Fixture x;
    IssuedSession s = x.login();
    auto refresh = [&](const std::string& token, const char* fp) {
        return x.f.call(
            {.method = "POST", .path = "/api/auth/refresh", .body = json{{"refresh_token", token}, {"device_fp", fp}}});
    };
    const std::string refused =
        "unauthorized: authentification refusée : invalid_refresh_token [invalid_refresh_token]";
    // A refusal for the wrong device does not spend the token: the next line uses the same one
    // successfully from the right device.
    EXPECT_EQ(outcome(refresh(s.refresh_token, kOtherFp)), refused);  // another device's token
    auto next = auth_read_session_response(*refresh(s.refresh_token, kFp));
    ASSERT_TRUE(next) << auth_error_message(next.error());
    EXPECT_NE(next->refresh_token, s.refresh_token);
    EXPECT_NE(next->install_secret, s.install_secret);
    EXPECT_EQ(outcome(refresh(s.refresh_token, kFp)), refused);  // spent

    // The session that the refresh replaced has ended.
    auto old = x.f.call({.path = "/api/auth/methods", .bearer = s.access_token});
    // The old access token has not run out; it is refused because its session was replaced, hence
    // session_revoked.
    EXPECT_EQ(outcome(old), "unauthorized: authentification refusée : session_revoked [session_revoked]");

    auto recover = [&](const std::string& token) {
        return x.f.call({.method = "POST",
                         .path = "/api/auth/recovery",
                         .body = json{{"recovery_token", token}, {"device_fp", kFp}}});
    };
    // The recovery token from the first login still works after the refresh ended that login's
    // session.
    auto recovered = auth_read_session_response(*recover(*s.recovery_token));
    ASSERT_TRUE(recovered) << auth_error_message(recovered.error());
    EXPECT_TRUE(outcome(recover(*s.recovery_token)).starts_with("unauthorized: "))
        << outcome(recover(*s.recovery_token));

    // Logging out ends the session and its refresh token.
    auto out = x.f.call({.method = "POST",
                         .path = "/api/auth/logout",
                         .bearer = recovered->access_token,
                         .install_secret = recovered->install_secret});
    EXPECT_EQ(outcome(out), R"(data {"logged_out":true})");
    // This refresh token was never used, so the refusal comes from the logout and not from single
    // use.
    EXPECT_EQ(outcome(refresh(recovered->refresh_token, kFp)), refused);
}

TEST(FakeAccountServer, MagicLinksLandInTheMailbox) {
    Fixture x;
    // No account was added for this address, yet the link leads to a session for it. The request
    // names no device either: the mailed token is redeemed as a refresh token by whichever
    // fingerprint presents it first.
    auto sent = x.f.call({.method = "POST",
                          .path = "/api/auth/magic-link/request",
                          .body = json{{"email", "new@example.org"}, {"locale", "de"}, {"intent", "login"}}});
    EXPECT_EQ(outcome(sent), R"(data {"sent":true})");
    auto mails = x.server.mailbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "new@example.org");
    EXPECT_EQ(mails[0].locale, "de");
    auto session = x.f.call({.method = "POST",
                             .path = "/api/auth/refresh",
                             .body = json{{"refresh_token", mails[0].token}, {"device_fp", kOtherFp}}});
    auto issued = auth_read_session_response(*session);
    ASSERT_TRUE(issued) << auth_error_message(issued.error());
    EXPECT_EQ(issued->user.email, "new@example.org");
}

TEST(FakeAccountServer, FailuresOnDemand) {
    test::TestServer elsewhere;
    // Answers any path with a valid envelope, so a client that followed the redirect would report
    // data and also raise the request count checked at the end.
    elsewhere.route("*", test::TestResponse{.body = R"({"ok":true,"data":1})"});
    using K = FakeFailure::Kind;
    struct Case {
        std::string name;
        FakeFailure failure;
        int times;
        std::string expected;  // prefix
    };
    // The counts follow the client's retries: after three 503s the fourth attempt succeeds, while
    // four 503s use up the attempts and the error comes out. The silent case is armed four times
    // so that a retry meets silence too. The oversized answer has the default 6291456 bytes, above
    // the client's limit of 5242880.
    const std::vector<Case> cases = {
        {"status without body",
         {.kind = K::Status, .status = 418},
         1,
         "unauthorized: authentification refusée : http_418 [http_418]"},
        {"status with code",
         {.kind = K::Status, .status = 409, .code = "email_taken"},
         1,
         "conflict: conflit : email_taken [email_taken]"},
        {"HTML 404", {.kind = K::Html404}, 1, "unauthorized: authentification refusée : http_404 [http_404]"},
        {"503 three times", {.kind = K::Status, .status = 503}, 3, "data {\"password_enabled\":true"},
        {"503 four times",
         {.kind = K::Status, .status = 503, .code = "maintenance"},
         4,
         "server_error: erreur serveur : 503: maintenance"},
        {"slow", {.kind = K::Slow, .delay_ms = 2}, 1, "data {\"password_enabled\":true"},
        {"silent", {.kind = K::Silent}, 4, "network: réseau : "},
        {"oversized",
         {.kind = K::Oversized},
         1,
         "invalid_response: réponse serveur invalide : Réponse trop volumineuse (> 5242880 octets) — abandon"},
        {"duplicated key",
         {.kind = K::DuplicateKey},
         1,
         "invalid_response: réponse serveur invalide : json: duplicate field `data`"},
        {"redirect",
         {.kind = K::Redirect, .location = elsewhere.base_url() + "/api/auth/config"},
         1,
         "unauthorized: authentification refusée : http_302 [http_302]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so a failure armed but not used up cannot reach the next
        // one.
        FakeAccountServer server;
        AuthClientOptions options;
        // Short only where the server stays silent: a loaded machine may take a while over 5 MiB.
        if (c.failure.kind == K::Silent) options.time_limit = 1s;
        AuthClientFixture f(server.origin(), options);
        server.fail("/api/auth/config", c.failure, c.times);
        auto r = f.call({.path = "/api/auth/config"});
        EXPECT_TRUE(outcome(r).starts_with(c.expected)) << outcome(r).substr(0, 300);
    }
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(FakeAccountServer, AHeldAnswerComesOnceReleased) {
    FakeAccountServer server;
    AuthClientFixture f(server.origin());
    server.fail("/api/auth/config", {.kind = FakeFailure::Kind::Held});
    // The call blocks until the answer comes, so it needs a thread of its own; std::launch::async
    // rules out deferred execution, which would send nothing until get().
    auto answer = std::async(std::launch::async, [&] { return outcome(f.call({.path = "/api/auth/config"})); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // The wait above is bounded, so a request that does not arrive within 10 s is reported here
    // instead of looping forever.
    ASSERT_EQ(server.held(), 1);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    server.release_held();
    EXPECT_TRUE(answer.get().starts_with("data {\"password_enabled\":true"));
    EXPECT_EQ(server.held(), 0);
}

TEST(FakeAccountServer, RunsAloneAndPrintsItsOriginAndKey) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* program = ZX_FAKE_ACCOUNT_SERVER_PROGRAM;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("--user"),
                    const_cast<char*>("bo@example.org:hunter2-hunter2"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end. Otherwise, if the program exited early, fgets would
    // wait for more text instead of seeing the end of the file.
    close(out[1]);

    // Its lines, up to the one that says how to stop it.
    std::string printed;
    FILE* text = fdopen(out[0], "r");
    char line[512];
    while (printed.find("Ctrl+C") == std::string::npos && std::fgets(line, sizeof line, text)) printed += line;
    // Skips the padding between label and colon, then takes the text after ": " up to the end of
    // the line. A missing label gives an empty string.
    auto value_of = [&](const std::string& label) {
        auto at = printed.find(label);
        if (at == std::string::npos) return std::string();
        at = printed.find(": ", at) + 2;
        return printed.substr(at, printed.find('\n', at) - at);
    };
    std::string origin = value_of("Origine"), key = value_of("Clé publique");

    AuthClientFixture f(origin);
    auto login =
        f.call({.method = "POST",
                .path = "/api/auth/password/login",
                .body = json{{"email", "bo@example.org"}, {"password", "hunter2-hunter2"}, {"device_fp", kFp}}});
    // The program is stopped and reaped before the assertions on the login, so that a failed one
    // does not return early and leave it running.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(text);
    EXPECT_TRUE(origin.starts_with("http://127.0.0.1:")) << printed;
    ASSERT_TRUE(login) << printed;
    auto session = auth_read_session_response(*login);
    ASSERT_TRUE(session) << auth_error_message(session.error());
    // The printed key verifies the token it issued.
    std::string token = session->access_token;
    auto dot = token.rfind('.');
    std::string sig = unpadded_b64url_decode(token.substr(dot + 1));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    ASSERT_EQ(sodium_hex2bin(pk, sizeof pk, key.data(), key.size(), nullptr, nullptr, nullptr), 0) << printed;
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                          reinterpret_cast<const unsigned char*>(token.data()), dot, pk),
              0);
    // The program blocks SIGTERM and takes it with sigwait, then returns 0 from main. Death by the
    // signal itself would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zx
