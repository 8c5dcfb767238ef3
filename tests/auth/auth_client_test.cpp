// The account client against loopback servers: retry on the manual clock, what is and is not
// sent again, redirects, the answer cap, unsendable requests, the origin rule and the trust
// anchors.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/client/mozilla_roots.h"
#include "auth/tls_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace zx {
namespace {

using test::AuthClientFixture;
using test::TestRequest;
using test::TestResponse;
using test::TestServer;
using namespace std::chrono_literals;

// Runs an AuthHttpClient from the fixture against servers on loopback and judges each call by one
// line of text plus what the server logged. Scripted answers come from envelope(), and outcome()
// folds a send failure, a read failure or the data into that line. Waits between attempts pass on
// the fixture's manual clock, while the time limit of a single attempt runs in real time and so
// never shows among the recorded waits. The last tests leave the retry rules for the address a
// call goes to and the certificates it accepts.
TestResponse envelope(int status, std::string body) {
    TestResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// A call can fail in two stages, on the way (no answer at all) or when the answer is read (status,
// envelope, size). Both end in the same text, so a test that cares about the stage must look at r
// itself.
std::string outcome(const AuthResult<AuthAnswer>& r) {
    if (!r) return auth_error_message(r.error());
    auto data = auth_read_response(*r);
    return data ? "data " + data->dump() : auth_error_message(data.error());
}

// Waits (bounded) until the server has logged `n` requests.
size_t requests_seen(const TestServer& server, size_t n) {
    // If the deadline passes, the count reached so far is still returned, so the caller's
    // comparison fails with the real number instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.request_count() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return server.request_count();
}

// Sends are counted at the server and waits on the clock, and the two must agree: a call that runs
// through its attempts makes one send more than it has waits, as in 250, 500, 1000 for four sends.
TEST(AuthSendWithRetry, RetriesConnectionFailuresTimeoutsAndServerErrorsOnTheClock) {
    struct Case {
        std::string name;
        std::vector<TestResponse> answers;  // the last one repeats
        bool single_use;
        std::string expected;  // prefix of the outcome
        std::vector<long> waits;
        size_t sends;
    };
    // The 60 s delay is far beyond the 400 ms limit set below, so each attempt ends in a time-out
    // and this body is not read.
    TestResponse silent = envelope(200, R"({"ok":true,"data":1})");
    silent.delay_before = 60s;
    const std::vector<Case> cases = {
        {"503 three times then 200",
         {envelope(503, ""), envelope(503, ""), envelope(503, ""), envelope(200, R"({"ok":true,"data":"yes"})")},
         false,
         R"(data "yes")",
         {250, 500, 1000},
         4},
        {"503 four times",
         {envelope(503, R"({"ok":false,"error":{"code":"maintenance"}})")},
         false,
         "server_error: erreur serveur : 503: maintenance",
         {250, 500, 1000},
         4},
        {"429 is not retried", {envelope(429, "")}, false, "rate_limited: ", {}, 1},
        {"silent server", {silent}, false, "network: réseau : ", {250, 500, 1000}, 4},
        {"silent server, single-use token sent once", {silent}, true, "network: réseau : ", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        auto answers = std::make_shared<std::vector<TestResponse>>(c.answers);
        // The handler holds its own references to the script and the counter. Both locals are
        // destroyed before the server, which is declared above them, so capturing them by
        // reference could leave a late request with dangling ones.
        auto served = std::make_shared<std::atomic<size_t>>(0);
        server.route("/api/auth/refresh", [answers, served](const TestRequest&) {
            // The index stops at the last entry: four entries are served as 0, 1, 2, 3, and a
            // single entry answers each attempt.
            size_t i = (*served)++;
            return (*answers)[std::min(i, answers->size() - 1)];
        });
        AuthClientOptions options;
        // Short only where the server stays silent, so that a slow answer elsewhere is no time-out.
        if (c.answers.front().delay_before > 0ms) options.time_limit = 400ms;
        AuthClientFixture f(server.base_url(), options);
        std::vector<long> waits;
        AuthCall call{.method = "POST", .path = "/api/auth/refresh", .body = json{{"refresh_token", "rt-1"}}};
        // After a time-out the client can't know whether the server took the token, so a call
        // marked this way ends at its first send, with no waits.
        call.send.spends_single_use_token = c.single_use;
        auto r = f.call(call, &waits);
        EXPECT_TRUE(outcome(r).starts_with(c.expected)) << outcome(r);
        EXPECT_EQ(waits, c.waits);
        // On a time-out the client can finish before the server has logged the request, so the
        // count is waited for, not read at once.
        EXPECT_EQ(requests_seen(server, c.sends), c.sends);
        std::this_thread::sleep_for(50ms);  // a send too many would show now
        EXPECT_EQ(server.request_count(), c.sends);
    }
}

TEST(AuthSendWithRetry, RefusedConnectionsAreTriedFourTimes) {
    // A bound socket that does not listen refuses every connection.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname below reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    AuthClientFixture f("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    std::vector<long> waits;
    auto r = f.call({.path = "/api/auth/config"}, &waits);
    // The socket stays open until the call has ended, so no other process can take the port and
    // start answering on it.
    close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AuthError::Kind::Network);
    EXPECT_TRUE(auth_error_message(r.error()).starts_with("network: réseau : ")) << auth_error_message(r.error());
    // No server counts the sends here, so the three waits stand for the four attempts.
    EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000}));
}

TEST(AuthSendWithRetry, AResentSignedRequestKeepsItsTimestampAndSignature) {
    TestServer server;
    auto served = std::make_shared<std::atomic<int>>(0);
    server.route("/api/auth/password/set", [served](const TestRequest&) {
        // The first request gets a 502 and later ones a success, which forces exactly one resend.
        return (*served)++ == 0 ? envelope(502, "") : envelope(200, R"({"ok":true,"data":{}})");
    });
    AuthClientFixture f(server.base_url());
    AuthCall call{.method = "POST",
                  .path = "/api/auth/password/set",
                  .bearer = "access-token",
                  .body = json{{"new_password", "correct horse"}},
                  .install_secret = "install-secret-123"};
    auto r = f.call(call);
    EXPECT_EQ(outcome(r), "data {}");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& req : log) {
        // The first entry is compared with itself; the check has its effect on the resent one.
        EXPECT_EQ(req.header("X-App-Signature"), log[0].header("X-App-Signature"));
        EXPECT_EQ(req.header("X-App-Signature-Timestamp"), log[0].header("X-App-Signature-Timestamp"));
        EXPECT_EQ(req.header("Authorization"), "Bearer access-token");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        EXPECT_EQ(req.header("User-Agent"), "Zephyrix-Desktop/0.1.10");
        EXPECT_EQ(req.body, R"({"new_password":"correct horse"})");
    }
    // The expected signature is rebuilt from the timestamp and body that were really sent, so it
    // holds whatever time the request was signed at. Method, path, timestamp and body all go into
    // it, under the install secret.
    uint64_t ts = std::stoull(log[0].header("X-App-Signature-Timestamp"));
    EXPECT_EQ(log[0].header("X-App-Signature"),
              auth_request_mac("install-secret-123", "POST", "/api/auth/password/set", ts, log[0].body));
}

TEST(AuthSendWithRetry, ARedirectIsReadAsAnAnswerAndNotFollowed) {
    TestServer target;
    // This server answers any path with a success, so a followed redirect would show twice: as
    // data "moved" in the outcome and as a request counted here, one that might carry the bearer
    // token to another origin.
    target.route("*", envelope(200, R"({"ok":true,"data":"moved"})"));
    TestServer server;
    TestResponse moved = envelope(302, "");
    moved.headers.emplace_back("Location", target.base_url() + "/api/auth/methods");
    server.route("/api/auth/methods", moved);
    AuthClientFixture f(server.base_url());
    auto r = f.call({.path = "/api/auth/methods", .bearer = "tok"});
    // The body is empty and gives no error code, so the code in the text is made from the status.
    EXPECT_EQ(outcome(r), "unauthorized: authentification refusée : http_302 [http_302]");
    EXPECT_EQ(target.request_count(), 0u);
}

TEST(AuthReadResponse, TheBodyCapIsFiveMebibytes) {
    // {"ok":true,"data":"xxx...x"} of exactly `size` bytes.
    auto body_of = [](size_t size) {
        // The frame takes 19 + 2 bytes, so a body of 5242880 bytes holds 5242859 times x. A size
        // below 21 would wrap around, as the subtraction is unsigned.
        std::string head = R"({"ok":true,"data":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    TestServer server;
    // The cap itself is still accepted; one byte more is refused.
    server.route("/exact", envelope(200, body_of(kAuthAnswerCap)));
    server.route("/over", envelope(200, body_of(kAuthAnswerCap + 1)));
    AuthClientFixture f(server.base_url());
    auto exact = f.call({.path = "/exact"});
    // The text is cut for the failure message, which would otherwise print five mebibytes.
    EXPECT_TRUE(outcome(exact).starts_with("data \"xxx")) << outcome(exact).substr(0, 200);
    auto over = f.call({.path = "/over"});
    EXPECT_EQ(outcome(over),
              "invalid_response: réponse serveur invalide : Réponse trop volumineuse (> 5242880 octets) — abandon");
}

TEST(AuthSendWithRetry, AnUnsendableRequestEndsUnsentWithoutItsValue) {
    struct Case {
        std::string name;
        AuthCall call;
    };
    // Each bad value contains "secret-token", the text looked for in the error. The NUL case gives
    // its length, 3 + 1 + 12 = 16, because a string built from the bare literal would end at the
    // NUL.
    const std::vector<Case> cases = {
        {"line break in the token", {.path = "/api/auth/methods", .bearer = "tok\r\nX-Evil: secret-token"}},
        {"NUL in the token", {.path = "/api/auth/methods", .bearer = std::string("tok\0secret-token", 16)}},
        {"address that does not parse", {.path = "/api/devices/secret-token two"}},
    };
    TestServer server;
    server.route("*", envelope(200, R"({"ok":true,"data":1})"));
    AuthClientFixture f(server.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = f.call(c.call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, AuthError::Kind::Internal);
        // Error texts reach people and logs, so they may say what is wrong with a request but must
        // not quote the value.
        EXPECT_EQ(auth_error_message(r.error()).find("secret-token"), std::string::npos);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(AuthApiUrl, TheOriginRule) {
    const std::string builtin = "https://api.example.test";
    struct Case {
        std::optional<std::string> variable;
        std::string expected;  // the address, or "refused"
    };
    // An https origin may name any host, plain http only a loopback one (127.x.x.x, [::1],
    // localhost). User info, a query or a fragment is refused. The path is appended as it stands,
    // which is why a trailing slash gives a double one.
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.example.test/api/auth/refresh"},
        {std::string("\xff\xfe"), "https://api.example.test/api/auth/refresh"},  // not UTF-8: the built-in one
        {"https://acc.example.org/", "https://acc.example.org//api/auth/refresh"},
        {"https://acc.example.org:8443", "https://acc.example.org:8443/api/auth/refresh"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/auth/refresh"},
        {"http://127.3.4.5", "http://127.3.4.5/api/auth/refresh"},
        {"http://[::1]:9000", "http://[::1]:9000/api/auth/refresh"},
        {"http://localhost:1", "http://localhost:1/api/auth/refresh"},
        {"http://192.168.1.20:8080", "refused"},
        {"http://127.0.0.1.example.org", "refused"},
        // Names that only look like loopback reach whatever host they name.
        {"http://127.example.com", "refused"},
        {"http://127.0.0.1.nip.io:8080", "refused"},
        {"http://localhost.example.com", "refused"},
        {"http://[::ffff:192.0.2.1]", "refused"},
        {"ftp://127.0.0.1", "refused"},
        {"https://user:pw@acc.example.org", "refused"},
        {"https://acc.example.org?x=1", "refused"},
        {"https://acc.example.org#frag", "refused"},
        {"acc.example.org", "refused"},
        {"", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        AuthClientOptions options;
        options.builtin_origin = builtin;
        AuthClientFixture f(c.variable, options);
        auto url = auth_api_url(*f.client, "/api/auth/refresh");
        if (c.expected != "refused") {
            ASSERT_TRUE(url) << auth_error_message(url.error());
            EXPECT_EQ(*url, c.expected);
            continue;
        }
        ASSERT_FALSE(url) << *url;
        EXPECT_EQ(url.error().kind, AuthError::Kind::Internal);
        std::string text = auth_error_message(url.error());
        // The message names the variable to correct but not its value, which may hold a password,
        // as in the user:pw case.
        EXPECT_NE(text.find("ZEPHYRIX_API_URL"), std::string::npos) << text;
        // An empty text is found in every string, so this check would fail for an empty variable.
        // Reading the variable is fine here, since the unset case expects an address and has left
        // the loop above.
        if (!c.variable->empty()) {
            EXPECT_EQ(text.find(*c.variable), std::string::npos) << text;
        }
    }
}

TEST(AuthApiUrl, ReadsTheEnvironmentAtEveryCall) {
    Runtime* none = nullptr;
    AuthClientOptions options;
    options.runtime = none;
    options.builtin_origin = "https://api.example.test";
    // The fixture isn't used, because it replaces the function that reads the variable. Building
    // an address runs no task, so the null runtime is not needed.
    AuthHttpClient client(options);
    unsetenv("ZEPHYRIX_API_URL");
    EXPECT_EQ(*auth_api_url(client, "/x"), "https://api.example.test/x");
    setenv("ZEPHYRIX_API_URL", "http://127.0.0.1:4000", 1);
    // The same client gives the new address, so the value can't have been kept from its
    // construction or from the first call.
    EXPECT_EQ(*auth_api_url(client, "/x"), "http://127.0.0.1:4000/x");
    // The environment belongs to the whole process; a value left here would reach later tests.
    unsetenv("ZEPHYRIX_API_URL");
}

TEST(AuthTls, TrustsTheGivenRootsAlone) {
    test::TlsServer server(R"({"ok":true,"data":"tls"})");
    test::TempDir dir;
    test::write_file(dir / "ca.pem", server.ca_pem());
    // The system's own places name the test authority: neither is read.
    setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir.path().c_str(), 1);

    AuthClientFixture compiled_in(server.origin());
    auto refused = compiled_in.call({.path = "/api/auth/config"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AuthError::Kind::Network);
    // The connection failed before a request was answered, so the refusal comes from the handshake
    // and not from a bad answer.
    EXPECT_EQ(server.answered(), 0);

    AuthClientOptions options;
    // The same server with its own authority given as root: success here shows that the refusal
    // above was a matter of trust and not of a broken server.
    options.tls = http_tls_client_config(server.ca_pem());
    AuthClientFixture given(server.origin(), options);
    EXPECT_EQ(outcome(given.call({.path = "/api/auth/config"})), R"(data "tls")");
    EXPECT_EQ(server.answered(), 1);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST(AuthTls, TheCompiledInRootsAreMozillasAndTheFloorIsTls12) {
    std::string_view pem = mozilla_roots_pem();
    size_t certificates = 0;
    // Each search starts one character past the last match, so the loop moves on and ends when no
    // header is left.
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != pem.npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++certificates;
    EXPECT_EQ(certificates, mozilla_roots_count());
    // Without a lower bound, an empty list with a count of zero would pass the comparison above.
    EXPECT_GE(certificates, 100u);
    auto settings = http_tls_client_config();
    EXPECT_EQ(settings->roots_pem, pem);
    EXPECT_EQ(settings->min_version, 12);
}

}  // namespace
}  // namespace zx
