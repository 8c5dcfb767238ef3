// Issuing and restoring the login against the fake account server: the restore at start-up,
// the sign-in link tasks, the shared renewal, logout and the methods call. The runtime's clock
// is a manual one: the waits between attempts are moved through, never slept.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/auth_service.h"
#include "auth/keyring.h"
#include "auth/session_issue.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_account_server.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<std::string, std::string>;
using Events = std::vector<Event>;

const std::string kEmail = "ana@zephyrix.test";
const std::string kPassword = "correct-horse-42";

// A port on which nothing listens.
std::string closed_origin() {
    // The socket is bound to get a port number but never put into the listening state, so a
    // connection to that port is refused at once instead of waiting for a time limit.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one. The
    // number is known only after getsockname has written it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// A fake server, a client pointed at it, an in-memory store and a service that joins them. The
// service gets plain pointers to the store and the client, and its callbacks write into this
// object, so the order of the members matters: they are built from top to bottom and destroyed
// from bottom to top.
struct LoginFixture {
    test::FakeAccountServer server;
    test::AuthClientFixture client;
    MemoryCredentialStore store;
    std::mutex lock;  // guards events and lines
    Events events;
    std::vector<std::string> lines;
    // Declared last, so it is built after everything its options point to and destroyed before any
    // of it.
    AuthService service;

    // The options are filled by a lambda called on the spot, because the service takes them
    // complete at construction. Its `this` is usable there since the server, client, store, lock
    // and vectors above are already built.
    explicit LoginFixture(AuthClientOptions options = {})
        : client(server.origin(), std::move(options)), service([this] {
              AuthServiceOptions o;
              o.credentials = &store;
              o.client = client.client.get();
              // The service checks access tokens against this key, so the fake's own key is what
              // makes its sessions acceptable.
              // ATokenSignedWithAnotherKeyIsRefusedAfterTheEntriesAreWritten passes a different
              // one.
              o.token_pubkey_hex = server.public_key_hex();
              o.emit = [this](const std::string& e, const std::string& p) {
                  std::lock_guard g(lock);
                  events.emplace_back(e, p);
              };
              o.log = [this](const std::string& line) {
                  std::lock_guard g(lock);
                  lines.push_back(line);
              };
              return o;
          }()) {
        // The account must exist before stored_login() signs in with its password. It is also why
        // the methods call later reports a password and no OAuth link.
        server.add_user(kEmail, kPassword);
    }
    // Tasks still running use the service and the events: they end before these go.
    ~LoginFixture() { client.runtime->stop_and_join(); }

    Events seen_events() {
        // The callbacks may run on the runtime's threads, so the reader gets a copy made under the
        // lock, not a reference that could change while it is compared.
        std::lock_guard g(lock);
        return events;
    }
    std::vector<std::string> seen_lines() {
        std::lock_guard g(lock);
        return lines;
    }

    // A password sign-in on the fake with this computer's fingerprint, stored as a sign-in
    // stores it (the slot left empty, as at a new start).
    IssuedSession stored_login() {
        // Taken from the service itself, so the fake ties the login to the fingerprint that the
        // service will send when it restores or renews.
        std::string fp = *auth_device_fingerprint(service);
        AuthCall call;
        call.method = "POST";
        call.path = "/api/auth/password/login";
        call.body = json{{"email", kEmail}, {"password", kPassword}, {"device_fp", fp}};
        auto answer = client.call(call);
        auto issued = auth_read_session_response(*answer);
        // EXPECT and not ASSERT: gtest's fatal assertions need a function that returns void, and
        // this one returns the session.
        EXPECT_TRUE(issued) << auth_error_message(issued.error());
        EXPECT_TRUE(auth_persist_session(service, *issued));
        return *issued;
    }

    // Counts what reached the fake, including requests answered with a planned failure. A 500
    // answered four times therefore counts as 4, and an attempt on another origin as 0.
    size_t sent(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path == path) ++n;
        return n;
    }
};

TEST(RestoreAtBoot, WithoutAStoredLoginNothingHappens) {
    // A new fixture has an empty store. A first start is not a failure, so it must leave no
    // request, no event and no log line.
    LoginFixture f;
    f.client.run(restore_session_at_boot(f.service));
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.seen_events().empty());
    EXPECT_TRUE(f.seen_lines().empty());
    EXPECT_FALSE(auth_session_snapshot(f.service));
}

TEST(RestoreAtBoot, InstallsTheRotatedLoginAndKeepsTheOlderRecoveryToken) {
    LoginFixture f;
    IssuedSession first = f.stored_login();
    // Checked first, because the later comparison with the stored recovery token would prove
    // nothing if both were empty.
    ASSERT_TRUE(first.recovery_token);
    f.client.run(restore_session_at_boot(f.service));

    EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "restored"}}));
    EXPECT_TRUE(f.seen_lines().empty());
    auto session = auth_session_snapshot(f.service);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.email, kEmail);
    EXPECT_EQ(session->device_fp, f.store.entry("auth_device_fp"));
    // The expiry kept in the session is the one inside the signed token, not a time reckoned from
    // the local clock.
    EXPECT_EQ(session->expires_at, jwt_exp(session->access_token));
    auto rotated = f.store.entry("auth_refresh_token");
    // A restore spends the stored refresh token and gets a new one, which must be in the store
    // before the next start. Otherwise that start would present a spent token and be refused.
    EXPECT_NE(rotated, first.refresh_token);
    // The restore replaces the refresh token and the install secret, but the recovery token of the
    // first sign-in has to outlive the rotation, or the recovery path would be lost at the first
    // restart.
    EXPECT_EQ(f.store.entry("auth_recovery_token"), first.recovery_token);
    EXPECT_EQ(f.store.entry("auth_install_secret"), session->install_secret);
    EXPECT_NE(session->install_secret, first.install_secret);

    // The spent token is refused now; the rotated one restores the next start.
    auto spent = f.client.run(auth_refresh_request(f.service.client(), first.refresh_token, session->device_fp));
    EXPECT_EQ(auth_error_message(spent.error()),
              "unauthorized: authentification refusée : invalid_refresh_token [invalid_refresh_token]");
    // Empties only the session in memory, as an exit would. The store keeps its entries, so the
    // second restore starts from `rotated` and replaces it in turn.
    auth_session_clear(f.service);
    f.client.run(restore_session_at_boot(f.service));
    EXPECT_TRUE(auth_session_snapshot(f.service));
    EXPECT_NE(f.store.entry("auth_refresh_token"), rotated);
}

// Only the server's own refusal, with its error envelope: what a portal or a proxy answers says
// nothing about the login (see OtherFailuresKeepTheLoginForTheNextStart).
TEST(RestoreAtBoot, AServerRefusalForgetsTheLoginButNotTheDevice) {
    using K = test::FakeFailure::Kind;
    struct Case {
        std::string name;
        test::FakeFailure failure;
    };
    // Each row has a code in an error envelope, which is what makes it a refusal. A 401 with no
    // code or a 404 page is treated as someone else's answer and keeps the login.
    const std::vector<Case> cases = {
        {"401", {K::Status, 401, "invalid_refresh_token"}},
        {"404", {K::Status, 404, "session_not_found"}},
        {"409", {K::Status, 409, "device_conflict"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        f.stored_login();
        // Read before the restore, to show afterwards that the entry is unchanged and not merely
        // present.
        std::string fp = *f.store.entry("auth_device_fp");
        f.server.fail("/api/auth/refresh", c.failure);
        f.client.run(restore_session_at_boot(f.service));
        EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "logged_out"}}));
        EXPECT_TRUE(f.seen_lines().empty());
        // The three entries that belong to the login go together. The fingerprint describes the
        // computer, so it stays and the next sign-in comes from the same device.
        for (auto e : {"auth_refresh_token", "auth_recovery_token", "auth_install_secret"})
            EXPECT_FALSE(f.store.entry(e)) << e;
        EXPECT_EQ(f.store.entry("auth_device_fp"), fp);
        EXPECT_FALSE(auth_session_snapshot(f.service));
        // A refusal is final, so it is not retried: asking again with the same token could not
        // change the answer.
        EXPECT_EQ(f.sent("/api/auth/refresh"), 1u);
    }
}

TEST(RestoreAtBoot, OtherFailuresKeepTheLoginForTheNextStart) {
    using K = test::FakeFailure::Kind;
    struct Case {
        std::string name;
        // When true, the restore runs through a second service with a dead origin, and `failure`
        // is empty because the fake is never asked.
        bool unreachable;
        std::optional<test::FakeFailure> failure;
        // Requests that reached the fake, not attempts made. The unreachable row has 0 here
        // although its three waits show four attempts.
        size_t sends;
        std::string line;  // prefix
        // The waits between attempts in milliseconds, as moved through on the manual clock. Four
        // attempts have three gaps, each twice the one before: 250, 500, 1000. An empty list means
        // a single attempt.
        std::vector<long> waits;
    };
    // Retrying depends on whether the refresh token can have been spent. A 5xx and a refused
    // connection are tried again; an answer that never came is not. A 429 is left for the next
    // start, and so is an answer from something other than the account server. In all the rows the
    // stored login stays as it was.
    const std::vector<Case> cases = {
        {"500 four times",
         false,
         test::FakeFailure{K::Status, 500, "boom"},
         4,
         R"([auth] restore_session_at_boot: ServerError("500: boom"))",
         {250, 500, 1000}},
        {"429",
         false,
         test::FakeFailure{K::Status, 429, "rate_limited"},
         1,
         "[auth] restore_session_at_boot: RateLimited { retry_after_seconds: 60 }",
         {}},
        // The server may have spent the token it never answered for: not sent again.
        {"no answer", false, test::FakeFailure{K::Silent}, 1, R"([auth] restore_session_at_boot: Network(")", {}},
        {"unreachable", true, std::nullopt, 0, R"([auth] restore_session_at_boot: Network(")", {250, 500, 1000}},
        // Not the account server's answer: a captive portal, a proxy, a server being redeployed.
        {"302",
         false,
         test::FakeFailure{.kind = K::Redirect, .location = "http://portal.example/login"},
         1,
         R"([auth] restore_session_at_boot: Network("réponse HTTP 302 qui ne vient pas du serveur de compte"))",
         {}},
        {"403",
         false,
         test::FakeFailure{K::Status, 403, "forbidden"},
         1,
         R"([auth] restore_session_at_boot: Network("réponse HTTP 403)",
         {}},
        {"404 page",
         false,
         test::FakeFailure{K::Html404},
         1,
         R"([auth] restore_session_at_boot: Network("réponse HTTP 404)",
         {}},
        {"401 without the server's body",
         false,
         test::FakeFailure{K::Status, 401, ""},
         1,
         R"([auth] restore_session_at_boot: Network("réponse HTTP 401)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthClientOptions options;
        options.time_limit = 500ms;  // the silent server's answer never comes
        LoginFixture f(options);
        IssuedSession stored = f.stored_login();
        // Planned for four requests, so that each attempt of the 500 row meets it. With fewer, a
        // later attempt would succeed and the login would be restored. Rows that send once use
        // just the first.
        if (c.failure) f.server.fail("/api/auth/refresh", *c.failure, 4);
        std::vector<long> waits;
        if (c.unreachable) {
            // The same store, seen by a service whose origin is a port nobody listens on.
            test::AuthClientFixture other(closed_origin());
            // Same store and same public key: the origin alone differs, so the failure can come
            // only from the connection.
            AuthServiceOptions o;
            o.credentials = &f.store;
            o.client = other.client.get();
            o.token_pubkey_hex = f.server.public_key_hex();
            std::vector<std::string> lines;
            std::vector<Event> events;
            o.log = [&](const std::string& l) { lines.push_back(l); };
            o.emit = [&](const std::string& e, const std::string& p) { events.emplace_back(e, p); };
            AuthService service(o);
            // `waits` collects each pause that the run moved the clock through, which gives the
            // retry schedule without spending real time on it.
            other.run(restore_session_at_boot(service), &waits);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(auth_session_snapshot(service));
        } else {
            f.client.run(restore_session_at_boot(f.service), &waits);
            auto lines = f.seen_lines();
            // Fatal, because the next line reads the first element. It also holds the restore to
            // one log line for the whole series, not one for each attempt.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
            // No event either: the pages are not told of a sign-out, because the login still
            // exists and a later start may restore it.
            EXPECT_TRUE(f.seen_events().empty());
            EXPECT_FALSE(auth_session_snapshot(f.service));
        }
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(f.sent("/api/auth/refresh"), c.sends);
        // The three entries are compared with the values from the sign-in, so a half-finished
        // rotation would show up as well as a deletion.
        EXPECT_EQ(f.store.entry("auth_refresh_token"), stored.refresh_token);
        EXPECT_EQ(f.store.entry("auth_install_secret"), stored.install_secret);
        EXPECT_EQ(f.store.entry("auth_recovery_token"), stored.recovery_token);
    }
}

TEST(RestoreAtBoot, AStoreThatCannotBeReadIsOneLine) {
    LoginFixture f;
    f.stored_login();
    // Set after the login is stored. With an empty store, the test could not tell an unreadable
    // keyring from an absent login, which is silent.
    f.store.fail_read("le service Secret Service ne répond pas");
    f.client.run(restore_session_at_boot(f.service));
    EXPECT_EQ(f.seen_lines(),
              (std::vector<std::string>{
                  R"([auth] try_restore_session_at_boot: Keyring("le service Secret Service ne répond pas"))"}));
    EXPECT_TRUE(f.seen_events().empty());
    // An unreadable store ends the restore before any request, as there is no token to send.
    EXPECT_EQ(f.sent("/api/auth/refresh"), 0u);
}

TEST(SignInLinks, ConsumeAndRecoveryInstallOrReportTheirFailure) {
    // `recovery` picks the task and `valid` picks a token that was issued or one that was not. An
    // empty `line` marks the rows that must succeed, and the checks at the end branch on it.
    struct Case {
        std::string name;
        bool recovery;
        bool valid;
        Events events;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"magic link", false, true, {{"auth-state-changed", "logged_in"}}, ""},
        {"magic link refused",
         false,
         false,
         {{"auth-deep-link-error", "magic_link_failed"}},
         "[auth] consume failed: unauthorized: authentification refusée : invalid_refresh_token "
         "[invalid_refresh_token]"},
        {"recovery link", true, true, {{"auth-state-changed", "logged_in"}}, ""},
        {"recovery link refused",
         true,
         false,
         {{"auth-deep-link-error", "recovery_failed"}},
         "[auth] recovery failed: unauthorized: authentification refusée : invalid_recovery_token "
         "[invalid_recovery_token]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        // Stays in use for the refused magic link. The other three rows replace it.
        std::string token = "rt_not_issued";
        if (c.recovery) {
            // A recovery token comes only with a session, so the test signs in first and then
            // clears the keyring. The token survives in `earlier`, and the session found
            // afterwards can only come from the link.
            IssuedSession earlier = f.stored_login();
            auth_keyring_clear(f.service);
            token = c.valid ? *earlier.recovery_token : "rc_not_issued";
        } else if (c.valid) {
            AuthCall call;
            call.method = "POST";
            call.path = "/api/auth/magic-link/request";
            call.body = json{{"email", kEmail}, {"locale", "fr"}, {"intent", "login"}};
            ASSERT_TRUE(f.client.call(call));
            // The fake keeps the mails it would send. The newest one holds the token that a user
            // would follow in the link.
            token = f.server.mailbox().back().token;
        }
        if (c.recovery)
            f.client.run(auth_deep_link_recovery(f.service, token));
        else
            f.client.run(auth_deep_link_consume(f.service, token));
        EXPECT_EQ(f.seen_events(), c.events);
        if (c.line.empty()) {
            EXPECT_TRUE(f.seen_lines().empty());
            auto session = auth_session_snapshot(f.service);
            ASSERT_TRUE(session);
            EXPECT_EQ(session->user.email, kEmail);
            // A link signs in the same computer, so the session must carry the stored fingerprint
            // and not a new one.
            EXPECT_EQ(session->device_fp, f.store.entry("auth_device_fp"));
            EXPECT_TRUE(f.store.entry("auth_refresh_token"));
            EXPECT_EQ(f.store.entry("auth_install_secret"), session->install_secret);
        } else {
            EXPECT_EQ(f.seen_lines(), std::vector<std::string>{c.line});
            EXPECT_FALSE(auth_session_snapshot(f.service));
            // For the recovery row this relies on the clearing above. Without it, the refresh
            // token of the earlier sign-in would still be there and the check would fail.
            EXPECT_FALSE(f.store.entry("auth_refresh_token"));
        }
    }
}

TEST(SignIn, NoRequestWithoutAFingerprint) {
    LoginFixture f;
    // The new store holds no fingerprint, so one has to be created and written first. That write
    // fails, and both calls must stop there: a session issued for a fingerprint that was not kept
    // could not be restored later.
    f.store.fail_write("verrouillé");
    auto r = f.client.run(auth_complete_login(f.service, "rt_x"));
    EXPECT_EQ(auth_error_message(r.error()), "keyring: keyring : verrouillé");
    r = f.client.run(auth_recover_session(f.service, "rc_x"));
    EXPECT_EQ(auth_error_message(r.error()), "keyring: keyring : verrouillé");
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(SignIn, ATokenSignedWithAnotherKeyIsRefusedAfterTheEntriesAreWritten) {
    LoginFixture f;
    AuthServiceOptions o;
    o.credentials = &f.store;
    o.client = f.client.client.get();
    // Started just for its key. No request is sent to it.
    test::FakeAccountServer other;
    o.token_pubkey_hex = other.public_key_hex();  // not the key of the server that signs
    AuthService service(o);
    // Signed in through the fixture's own service, whose key matches. `service` shares the store,
    // so the recovery below overwrites the entries written here.
    IssuedSession earlier = f.stored_login();
    auto r = f.client.run(auth_recover_session(service, *earlier.recovery_token));
    ASSERT_FALSE(r);
    EXPECT_TRUE(auth_error_message(r.error()).starts_with(
        "invalid_response: réponse serveur invalide : jwt: signature invalide"));
    // The signature check stands between the store and memory: the new tokens are already written,
    // but no session is installed from a token that fails it.
    EXPECT_FALSE(auth_session_snapshot(service));
    EXPECT_NE(f.store.entry("auth_refresh_token"), earlier.refresh_token);  // written before the check
}

TEST(SignIn, AStoreThatRefusesTheTokensInstallsNothing) {
    LoginFixture f;
    IssuedSession earlier = f.stored_login();
    // Set after the sign-in, so the fingerprint is already stored and the recovery request does go
    // out. The failure then comes when the answer's tokens are written, unlike in
    // NoRequestWithoutAFingerprint, where nothing is sent.
    f.store.fail_write("verrouillé");
    auto r = f.client.run(auth_recover_session(f.service, *earlier.recovery_token));
    EXPECT_EQ(r.error(), AuthError::keyring("verrouillé"));
    EXPECT_EQ(f.sent("/api/auth/recovery"), 1u);
    // A session that could not be stored is not installed, since it would work now and be gone at
    // the next start.
    EXPECT_FALSE(auth_session_snapshot(f.service));
    EXPECT_EQ(f.store.entry("auth_refresh_token"), earlier.refresh_token);
}

// Runs `n` renewals at once on the runtime; the first refresh answer is a 503, so the renewal
// sleeps on the manual clock until every caller has joined it.
std::vector<AuthResult<void>> renew_together(LoginFixture& f, size_t n) {
    // Planned before any caller is spawned. If the first refresh succeeded at once, the renewal
    // could end before the last caller joined, and a second one would start.
    f.server.fail("/api/auth/refresh", {test::FakeFailure::Kind::Status, 503, ""});
    std::vector<std::future<AuthResult<void>>> results;
    for (size_t i = 0; i < n; ++i) {
        auto done = std::make_shared<std::promise<AuthResult<void>>>();
        results.push_back(done->get_future());
        // The lambda captures nothing on purpose. It is a temporary that is gone after this
        // statement, while the coroutine it starts lives on. Captures would die with the lambda,
        // whereas parameters are kept in the coroutine's frame. The shared pointer keeps the
        // promise alive until its value is set.
        f.client.runtime->spawn([](AuthService& s, std::shared_ptr<std::promise<AuthResult<void>>> p) -> Task<void> {
            p->set_value(co_await auth_renew_session(s));
        }(f.service, done));
    }
    // Real time, as a limit on the polling. If the callers never join, the loop ends and the check
    // below fails instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Both conditions are needed: all `n` callers counted in, and the renewal asleep on the manual
    // clock. While nobody moves that clock the renewal cannot finish, so the count holds still.
    while ((f.service.renewal_sharers() < n || f.client.clock->sleepers() == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(f.service.renewal_sharers(), n);
    std::vector<AuthResult<void>> out;
    for (auto& r : results) {
        // The clock moves one millisecond at a time and only while something sleeps on it, so a
        // 250 ms wait takes 250 steps. Between steps the real wait gives the runtime time to wake
        // the sleeper and send the retry.
        while (r.wait_for(1ms) != std::future_status::ready)
            if (f.client.clock->sleepers() > 0) f.client.clock->advance(1ms);
        out.push_back(r.get());
    }
    return out;
}

TEST(RenewSession, TenCallersShareOneRefresh) {
    LoginFixture f;
    // The sign-in fills the store but leaves no session in memory, so this also shows that a
    // renewal can work from the stored login alone.
    f.stored_login();
    auto results = renew_together(f, 10);
    for (const auto& r : results) EXPECT_TRUE(r) << auth_error_message(r.error());
    // Ten separate renewals would send at least ten, and since each refresh spends its token, all
    // but the first would present a spent one.
    EXPECT_EQ(f.sent("/api/auth/refresh"), 2u);  // the 503 and its one retry
    ASSERT_TRUE(auth_session_snapshot(f.service));
    EXPECT_EQ(auth_session_snapshot(f.service)->device_fp, f.store.entry("auth_device_fp"));
    // The shared renewal has to be let go once it ends. If it lingered, the later call would get
    // its old result, and the count below would stay at 2 instead of reaching 3.
    EXPECT_EQ(f.service.renewal_sharers(), 0u);
    // A later renewal is a new one.
    ASSERT_TRUE(f.client.run(auth_renew_session(f.service)));
    EXPECT_EQ(f.sent("/api/auth/refresh"), 3u);
}

// The renewal during a run forgets the login on the same refusals as the restore, and only on
// them: anything else keeps the session and the stored login for a later try, and is reported.
TEST(RenewSession, ARefusalSignsOutAndOtherFailuresKeepEverything) {
    using K = test::FakeFailure::Kind;
    struct Case {
        std::string name;
        test::FakeFailure failure;
        // Splits the checks in the loop: true means signed out with the entries removed, false
        // means that session and store are unchanged.
        bool forgets;
        std::string code;  // of the renewal's error
    };
    // The two 404 rows differ only in the body. With an error envelope it is the server's refusal
    // and signs out; as an HTML page it is reported as a network error and keeps the login.
    const std::vector<Case> cases = {
        {"401", {K::Status, 401, "session_revoked"}, true, "unauthorized"},
        {"404", {K::Status, 404, "session_not_found"}, true, "unauthorized"},
        {"409", {K::Status, 409, "device_conflict"}, true, "conflict"},
        {"302", {.kind = K::Redirect, .location = "http://portal.example/login"}, false, "network"},
        {"403", {K::Status, 403, "forbidden"}, false, "network"},
        {"404 page", {K::Html404}, false, "network"},
        {"502", {K::Status, 502, ""}, false, "server_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        f.stored_login();
        // Puts a session in memory first, so there is something to lose or keep. It also accounts
        // for the "restored" event that opens both expected lists.
        f.client.run(restore_session_at_boot(f.service));
        auto before = auth_session_snapshot(f.service);
        // Read after the restore, which has already rotated the token. The value from the sign-in
        // would no longer match.
        auto token = f.store.entry("auth_refresh_token");
        // A 5xx is sent four times; anything else once.
        f.server.fail("/api/auth/refresh", c.failure, c.code == "server_error" ? 4 : 1);
        auto r = f.client.run(auth_renew_session(f.service));
        ASSERT_FALSE(r);
        EXPECT_EQ(auth_error_code(r.error()), c.code);
        // Checked before the split because it holds for both outcomes: neither a refusal nor a
        // failure removes the fingerprint.
        EXPECT_TRUE(f.store.entry("auth_device_fp"));
        if (c.forgets) {
            EXPECT_EQ(f.seen_events(),
                      (Events{{"auth-state-changed", "restored"}, {"auth-state-changed", "logged_out"}}));
            EXPECT_FALSE(auth_session_snapshot(f.service));
            EXPECT_FALSE(f.store.entry("auth_refresh_token"));
            // Signed out: nothing to renew with.
            EXPECT_EQ(f.client.run(auth_renew_session(f.service)).error(), AuthError::not_logged_in());
            // The rest of the body needs a kept login, which these rows no longer have.
            continue;
        }
        EXPECT_EQ(f.seen_events(), (Events{{"auth-state-changed", "restored"}}));
        ASSERT_TRUE(auth_session_snapshot(f.service));
        // The old access token stays in place: a failed renewal does not touch the session that is
        // still in use.
        EXPECT_EQ(auth_session_snapshot(f.service)->access_token, before->access_token);
        EXPECT_EQ(f.store.entry("auth_refresh_token"), token);
        auto lines = f.seen_lines();
        // The restore above logs nothing when it succeeds, so this one line belongs to the
        // renewal, even in the 502 row where four requests were sent.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("[auth] renew_session: ")) << lines[0];
        // Later, with the server back, the kept login renews.
        EXPECT_TRUE(f.client.run(auth_renew_session(f.service)));
    }
}

TEST(SessionCalls, MethodsAndLogout) {
    LoginFixture f;
    f.stored_login();
    f.client.run(restore_session_at_boot(f.service));
    // A copy, used for all the calls below. They take the client and a session, not the service,
    // so they keep working with these tokens whatever happens to the slot.
    auto session = *auth_session_snapshot(f.service);
    auto methods = f.client.run(auth_fetch_methods(f.service.client(), session));
    ASSERT_TRUE(methods) << auth_error_message(methods.error());
    EXPECT_TRUE(methods->has_password);
    EXPECT_FALSE(methods->has_oauth_link);

    auto out = f.client.run(auth_logout_request(f.service.client(), session));
    EXPECT_TRUE(out) << auth_error_message(out.error());
    EXPECT_TRUE(auth_session_snapshot(f.service));  // the request changes nothing here
    // The same session as before the logout. The server now refuses it, which shows that the
    // logout took effect there although the local session is still in place.
    methods = f.client.run(auth_fetch_methods(f.service.client(), session));
    EXPECT_EQ(auth_error_message(methods.error()),
              "unauthorized: authentification refusée : session_revoked [session_revoked]");
}

TEST(SessionCalls, MethodsPayloadIsCheckedAndCreationTimeDefaultsToZero) {
    struct Case {
        std::string data;
        std::string expected;
    };
    // `expected` is the two flags and the creation time, separated by spaces. The time may be
    // absent or null and then reads as 0, but a negative one is an error and not a 0. Both flags
    // must be real booleans: a missing `has_password` or the text "yes" refuses the whole payload.
    const std::vector<Case> cases = {
        {R"({"has_password":true,"has_oauth_link":false,"user_created_at":1700000000,"x":1})", "1 0 1700000000"},
        {R"({"has_password":false,"has_oauth_link":true})", "0 1 0"},
        {R"({"has_password":false,"has_oauth_link":true,"user_created_at":null})", "0 1 0"},
        {R"({"has_oauth_link":true})", "error"},
        {R"({"has_password":"yes","has_oauth_link":true})", "error"},
        {R"({"has_password":true,"has_oauth_link":true,"user_created_at":-1})", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // The payload goes in bare, without the envelope, because this function works on what the
        // response reader has already unwrapped.
        auto r = auth_methods_from_json(json::parse(c.data));
        // to_string turns a flag into 1 or 0, so true, false and 1700000000 give "1 0 1700000000".
        std::string got = r ? std::to_string(r->has_password) + " " + std::to_string(r->has_oauth_link) + " " +
                                  std::to_string(r->user_created_at)
                            : "error";
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace zx
