// The login kept in the keyring of the test run (`make test` starts an unlocked one on a private
// session bus): a sign-in made by one process is restored at the next process's start, as after
// a restart of the program. Outside that sandbox the test skips: it must never touch a user's own
// keyring. The entries live under a service name of the test's own.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/auth_service.h"
#include "auth/keyring.h"
#include "auth/session_issue.h"
#include "credentials/secret_service_store.h"
#include "fakes/fake_account_server.h"

extern char** environ;

namespace zx {
namespace {

// What the first process is given: service name, origin, token key and magic-link token, one a
// line.
constexpr const char* kWriterVariable = "ZX_TEST_AUTH_KEYRING_WRITER";

bool in_test_sandbox() { return std::getenv("ZX_TEST_SANDBOX") != nullptr; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The first process: signs in with the magic link and exits.
TEST(KeyringAcrossProcesses, WriterHalf) {
    const char* given = std::getenv(kWriterVariable);
    if (!given) GTEST_SKIP() << "run by ALoginWrittenByOneProcessIsRestoredByTheNext";
    auto args = lines_of(given);
    ASSERT_EQ(args.size(), 4u);
    SecretServiceStore store(args[0]);
    test::AuthClientFixture client(args[1]);
    AuthServiceOptions o;
    o.credentials = &store;
    o.client = client.client.get();
    o.token_pubkey_hex = args[2];
    AuthService service(o);
    auto r = client.run(auth_complete_login(service, args[3]));
    ASSERT_TRUE(r) << auth_error_message(r.error());
}

TEST(KeyringAcrossProcesses, ALoginWrittenByOneProcessIsRestoredByTheNext) {
    if (!in_test_sandbox()) GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
    test::FakeAccountServer server;
    const std::string email = "keyring@zephyrix.test";
    const std::string service_name = "Zephyrix Desktop test auth " + std::to_string(getpid());
    test::AuthClientFixture client(server.origin());
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/magic-link/request";
    call.body = json{{"email", email}, {"locale", "fr"}, {"intent", "login"}};
    ASSERT_TRUE(client.call(call));
    std::string token = server.mailbox().back().token;

    // The first process.
    std::string value = service_name + "\n" + server.origin() + "\n" + server.public_key_hex() + "\n" + token;
    ASSERT_EQ(setenv(kWriterVariable, value.c_str(), 1), 0);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=KeyringAcrossProcesses.WriterHalf";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv(kWriterVariable);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first process failed";

    // The next one.
    SecretServiceStore store(service_name);
    std::vector<std::pair<std::string, std::string>> events;
    AuthServiceOptions o;
    o.credentials = &store;
    o.client = client.client.get();
    o.token_pubkey_hex = server.public_key_hex();
    o.emit = [&](const std::string& e, const std::string& p) { events.emplace_back(e, p); };
    AuthService service(o);
    auto fp = *auth_keyring_get(store, kDeviceFingerprintEntry);
    auto first_refresh = *auth_keyring_get(store, kRefreshTokenEntry);
    ASSERT_TRUE(fp && first_refresh);
    client.run(restore_session_at_boot(service));
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"auth-state-changed", "restored"}}));
    auto session = auth_session_snapshot(service);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.email, email);
    EXPECT_EQ(session->device_fp, *fp);
    EXPECT_NE(*auth_keyring_get(store, kRefreshTokenEntry), first_refresh);
    EXPECT_EQ(*auth_keyring_get(store, kInstallSecretEntry), session->install_secret);

    auth_keyring_clear(service);
    EXPECT_TRUE(auth_keyring_delete(store, kDeviceFingerprintEntry));
    EXPECT_EQ(*auth_keyring_get(store, kRefreshTokenEntry), std::nullopt);
}

}  // namespace
}  // namespace zx
