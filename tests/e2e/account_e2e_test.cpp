// The real program with a login kept in its keyring from an earlier run: at start it turns the
// stored refresh token into a session at the fake account server, stores the rotated token, and
// tells the page "auth-state-changed" "restored".

#include <gtest/gtest.h>
#include <stdlib.h>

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
