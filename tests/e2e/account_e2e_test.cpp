// The real program and the fake account server: a login kept in the keyring from an earlier
// run is restored at start; a mailed sign-in link opened from the desktop signs in through the
// running program; a link nobody asked for waits for the user's word.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "auth/auth_client_fixture.h"
#include "credentials/secret_service_store.h"
#include "e2e/e2e_app.h"
#include "fakes/fake_account_server.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// A refresh token as a sign-in by magic link leaves it.
std::string magic_link_token(test::FakeAccountServer& server, const std::string& email) {
    test::AuthClientFixture client(server.origin());
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/magic-link/request";
    call.body = json{{"email", email}, {"locale", "fr"}, {"intent", "login"}};
    EXPECT_TRUE(client.call(call));
    return server.mailbox().back().token;
}

}  // namespace

TEST(AccountE2e, AStoredLoginIsRestoredAtStart) {
    test::FakeAccountServer server;
    const std::string token = magic_link_token(server, "restore@zephyrix.test");
    // The answer to the refresh waits until the page listens for the outcome.
    server.fail("/api/auth/refresh", {.kind = test::FakeFailure::Kind::Held});

    std::unique_ptr<SecretServiceStore> keyring;
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", server.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", server.public_key_hex()}};
    options.before_launch = [&](const std::string& address) {
        // The program's keyring, on the bus it is about to start on: the login of an earlier run.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        keyring = std::make_unique<SecretServiceStore>();
        auto written = keyring->write("auth_refresh_token", token);
        ASSERT_TRUE(written) << written.error();
    };
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); return true"));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.held(), 1) << app.log();
    server.release_held();
    ASSERT_TRUE(app.wait_for("window.__auth.includes('restored')", "main", 20s)) << app.log();

    // The spent token gave way to the rotated one; the fingerprint was made and kept.
    auto stored = keyring->read("auth_refresh_token");
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE(**stored, token);
    auto fp = keyring->read("auth_device_fp");
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ((*fp)->size(), 64u);
    EXPECT_EQ(app.log().find("[auth]"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find(token), std::string::npos);
    EXPECT_EQ(app.quit(), 0);
}

namespace {

AppOptions account_options(test::FakeAccountServer& server) {
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", server.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", server.public_key_hex()}};
    return options;
}

// The command line of the program itself (not of dbus-run-session, which started it).
std::string own_command_line(E2eApp& app) {
    auto pid = app.control(json{{"op", "pid"}});
    if (!pid) return "no pid: " + pid.error();
    std::ifstream in("/proc/" + std::to_string(pid->get<int>()) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t sent_to(test::FakeAccountServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
}

}  // namespace

TEST(AccountE2e, AMailedLinkOpenedFromTheDesktopSignsIn) {
    test::FakeAccountServer server;
    auto started = E2eApp::start(account_options(server));
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); await window.__ZEPHYRIX__.invoke("
                 "'auth_request_magic_link', {email: 'link@zephyrix.test', locale: 'fr'}); return true"))
        << app.log();
    ASSERT_EQ(server.mailbox().size(), 1u);
    const auto mail = server.mailbox().back();

    // The mail client opens the link: a second launch hands it over and ends.
    EXPECT_EQ(app.launch_again({mail.link}), 0);
    ASSERT_TRUE(app.wait_for("window.__auth.includes('logged_in')", "main", 20s)) << app.log();
    auto state = app.eval("return await window.__ZEPHYRIX__.invoke('auth_get_state')");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["email"], "link@zephyrix.test");
    // The refresh carried this computer's fingerprint.
    std::string fp;
    for (const auto& r : server.requests())
        if (r.path == "/api/auth/refresh") fp = parse_json(r.body).value().value("device_fp", "");
    EXPECT_EQ(fp.size(), 64u);

    EXPECT_EQ(app.log().find(mail.token), std::string::npos) << app.log();
    EXPECT_EQ(own_command_line(app).find(mail.token), std::string::npos);
    EXPECT_EQ(app.quit(), 0);
}

TEST(AccountE2e, AProgramStartedByALinkNobodyAskedForWaitsForTheUser) {
    test::FakeAccountServer server;
    const std::string token = magic_link_token(server, "start@zephyrix.test");
    const std::string link = "zephyrix://auth/consume?refresh=" + token;
    AppOptions options = account_options(server);
    options.args = {link};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    // Read and wiped: the program's own command line no longer shows the token.
    std::string cmdline = own_command_line(app);
    EXPECT_EQ(cmdline.find(token), std::string::npos);
    EXPECT_NE(cmdline.find("zephyrix-desktop"), std::string::npos);

    // Held until the user answers (the page's question itself is the sign-in page's business).
    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); "
                 "return await window.__ZEPHYRIX__.invoke('auth_get_state')"));
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), 0u);

    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.invoke('auth_deep_link_answer', {accept: true}); return true"));
    ASSERT_TRUE(app.wait_for("window.__auth.includes('logged_in')", "main", 20s)) << app.log();
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), 1u);
    EXPECT_EQ(app.log().find(token), std::string::npos) << app.log();
    EXPECT_EQ(app.quit(), 0);
}
